"""The thread cases of test_threads.py, each run in a process of its own so that a deadlock
(which would hold the GIL for ever) ends in the parent's bounded wait instead of hanging it:
python threads_case.py CASE THREADS."""

import sys
import threading

import velmar


DAC_MAIN_MAP = {(2, 0x100, False): 1, (5, 0x100, False): 12, (5, 0x104, False): 4096,
                (5, 0x105, False): 16}


class SlowRegisters:
    """A dict of registers whose every access lets other threads run (as real bus access
    would): the moment a deadlock needs."""

    def __init__(self):
        self.regs = dict(DAC_MAIN_MAP)
        self.lock = threading.Lock()

    def read(self, unit, reg, direct):
        threading.Event().wait(0.0005)
        with self.lock:
            return self.regs.get((unit, reg, direct), 0)

    def write(self, unit, reg, value, direct):
        threading.Event().wait(0.0005)
        with self.lock:
            self.regs[(unit, reg, direct)] = value

    def write_buffer(self, unit, reg, data):
        pass


def run_threads(work, n, seconds=120):
    errors = []

    def body(k):
        try:
            work(k)
        except BaseException as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=body, args=(k,), daemon=True) for k in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(seconds)
    hung = [t for t in threads if t.is_alive()]
    assert not hung, f"{len(hung)} of {n} threads still waiting after {seconds} s (deadlock)"
    assert not errors, errors


def one_dac_each(threads):
    obj = SlowRegisters()
    name = f"THREADS{threads}"
    # One module per Dac, all on one service name and pid: one service mutex between them.
    dacs = [velmar.open(registers=obj, name=name, pid=0x5150 + threads)
            for _ in range(threads)]
    try:
        dacs[0].avail()
        dacs[0].master = "dac"

        def work(k):
            d = dacs[k]
            d.avail()
            for i in range(60):
                d.mask = 1 + (i + k) % 3
                d.sample_rate = 1e6 * (1 + i % 5)
                assert d.mask in (1, 2, 3)

        run_threads(work, threads)
    finally:
        for d in dacs:
            d.close()


def one_shared_dac(threads):
    obj = SlowRegisters()
    with velmar.open(registers=obj) as dac:
        dac.avail()
        dac.master = "dac"
        dac.set_clock(400e6)

        def work(k):
            for i in range(60):
                dac.channels = [k % 2]
                dac.set_rate(1e6 * (1 + (i + k) % 4))
                assert dac.sample_rate > 0
                dac.write(velmar.sine(16, 0.1), unit="V")

        run_threads(work, threads)
        assert obj.regs[(5, 16, False)] & 0x3 in (1, 2)


if __name__ == "__main__":
    sys.setswitchinterval(1e-5)  # the GIL changes hands as often as it can
    {"one_dac_each": one_dac_each, "one_shared_dac": one_shared_dac}[sys.argv[1]](
        int(sys.argv[2]))
    print("done")
