"""Status words and failures: errors raise with the driver's code, warnings warn, nothing is
reported as done that was not, every exception is a velmar.Error, and messages speak Python."""

import os

import pytest

import velmar

ERR_FAILED = 0xC000040A
WARN_NOT_APPLICABLE = 0x40000401


def test_error_status_raises_with_code_name_and_method(dac, tmp_path):
    with pytest.raises(velmar.DriverError) as e:
        dac.save(tmp_path / "missing-folder" / "x.ini")
    assert (e.value.code, e.value.name, e.value.command) == (ERR_FAILED, "ERR_FAILED",
                                                             "dac.save()")
    assert "the command reached no register" in e.value.notes
    assert str(e.value).startswith("dac.save(): ERR_FAILED (0xC000040A)")


def test_warning_status_warns_and_says_nothing_was_set():
    with velmar.open() as dac:
        dac.avail()  # no master unit: the rate is not applicable
        with pytest.warns(velmar.DriverWarning) as w:
            assert dac.set_rate(50e6) is None
        assert w[0].message.code == WARN_NOT_APPLICABLE
        text = str(w[0].message)
        assert "nothing was set" in text and 'dac.master = "dac"' in text
        assert "`master dac`" not in text


def test_commands_before_bring_up_name_the_method_to_call():
    with velmar.open() as dac:
        with pytest.raises(velmar.DriverError, match=r"call dac\.avail\(\) first") as e:
            dac.enabled = True
        assert e.value.command == "dac.enabled = ..."
        assert "run avail" not in str(e.value)


@pytest.mark.parametrize(
    "text",
    ["unit: run avail first", "set one with `master dac` (or `master main`); nothing was set",
     "(see --units)", "(--defaults-if-missing loads the defaults)", "--lib: cannot load",
     "--id: cannot read 'x'", "`enable on` starts the output", "(avail finds it)",
     "until `master dac` (or main)", "start-mode bit 15 (--flag15) has no key"],
)
def test_the_host_libraries_remarks_come_in_pythons_words(text):
    from velmar._bridge import python_words

    said = python_words(text)
    assert "`" not in said and "--" not in said and "run avail" not in said, said
    assert "dac." in said or "velmar.open(" in said or "=" in said, said


def test_save_and_load_keep_the_truth_rules(dac, tmp_path):
    path = tmp_path / "settings dir" / "dac.ini"
    path.parent.mkdir()
    dac.channels = [1]
    r = dac.save(path, section="BENCH")
    assert r.status == 0 and "[BENCH]" in path.read_text()
    dac.channels = [0, 1]
    dac.load(path, section="BENCH")
    assert dac.channels == [1]
    with pytest.raises(velmar.HostError, match="defaults_if_missing=True") as e:
        dac.load(tmp_path / "none.ini")
    assert "does not exist: nothing loaded" in str(e.value)
    assert "--defaults" not in str(e.value)
    assert dac.channels == [1]
    dac.load(tmp_path / "none.ini", defaults_if_missing=True)
    assert dac.channels == [0]
    with pytest.warns(velmar.HostWarning, match="has no section"):
        dac.load(path, section="OTHER")


def test_a_path_with_every_kind_of_quote_passes_through(dac, tmp_path):
    path = tmp_path / "it's a \"quoted\" #folder" / "da c.ini"
    path.parent.mkdir()
    dac.channels = [1]
    dac.save(path, section="it's \"both\"")
    assert "[it's \"both\"]" in path.read_text()
    dac.channels = [0]
    dac.load(path, section="it's \"both\"")
    assert dac.channels == [1]


def test_bad_library_path_names_the_argument(tmp_path):
    with pytest.raises(velmar.LibraryError, match="no such file") as e:
        velmar.open(lib=tmp_path / "libmissing.so")
    assert "velmar.open(lib=...)" in str(e.value) and "--lib" not in str(e.value)
    not_a_library = tmp_path / "libfake.so"
    not_a_library.write_text("not a library")
    with pytest.raises(velmar.LibraryError, match="cannot load"):
        velmar.open(lib=not_a_library)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: velmar.open(board="no spaces"), r"velmar\.open\(board=\.\.\.\)"),
        (lambda: velmar.open(init={"": 1}), r"velmar\.open\(init=\.\.\.\)"),
        (lambda: velmar.open(units="2=x"), r"velmar\.open\(units=\.\.\.\)"),
        (lambda: velmar.open(init="bits=12"), "give a mapping"),
        (lambda: velmar.open(registers=object()), "no read"),
        (lambda: velmar.open(board="x", registers=object()), "named board"),
    ],
)
def test_bad_open_arguments_are_velmar_errors_that_name_them(call, message):
    with pytest.raises(velmar.Error, match=message):
        call()


def test_every_exception_is_a_velmar_error_and_keeps_its_python_kind(tmp_path):
    assert issubclass(velmar.DriverError, velmar.Error)
    assert issubclass(velmar.HostError, velmar.Error)
    assert issubclass(velmar.LibraryError, velmar.Error) and issubclass(velmar.LibraryError,
                                                                         OSError)
    assert issubclass(velmar.ArgumentError, ValueError)
    with velmar.open() as dac:
        dac.avail()
        with pytest.raises(velmar.Error):
            dac.sample_rate = "fast"
    with pytest.raises(velmar.HostError, match="closed"):
        dac.sample_rate


def test_help_names_every_command_family():
    text = velmar.Dac.__doc__ + "".join(
        getattr(velmar.Dac, n).__doc__ or "" for n in dir(velmar.Dac) if not n.startswith("_"))
    for word in ("DriverError", "Sub-command 64", "DAC_CMD_PUT_DATA", "DAC_CMD_WRITE_INI",
                 "stop_on_error"):
        assert word in text
    assert os.path.basename(velmar.open.__module__) == "velmar._dac"
