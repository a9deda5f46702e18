"""Status words and failures: errors raise with the driver's code, warnings warn, and nothing
is reported as done that was not."""

import os

import pytest

import velmar

ERR_FAILED = 0xC000040A
WARN_NOT_APPLICABLE = 0x40000401


def test_error_status_raises_with_code_name_and_command(dac, tmp_path):
    with pytest.raises(velmar.DriverError) as e:
        dac.save(tmp_path / "missing-folder" / "x.ini")
    assert (e.value.code, e.value.name, e.value.command) == (ERR_FAILED, "ERR_FAILED", "save")
    assert "the command reached no register" in e.value.notes


def test_warning_status_warns_and_says_nothing_was_set():
    with velmar.open() as dac:
        dac.avail()  # no master unit: the rate is not applicable
        with pytest.warns(velmar.DriverWarning) as w:
            dac.set_rate(50e6)
        assert w[0].message.code == WARN_NOT_APPLICABLE
        assert "nothing was set" in str(w[0].message)


def test_a_channel_the_module_lacks_warns_and_reports_nothing(dac):
    with pytest.warns(velmar.DriverWarning, match="WARN_BAD_CHANNEL"):
        assert dac.gain(7, 1.0) is None
    assert dac.gain(0, 2.0) == 2.0


def test_commands_before_bring_up_say_they_reached_no_register():
    with velmar.open() as dac:
        with pytest.raises(velmar.DriverError, match="run avail first"):
            dac.enabled = True


def test_save_and_load_keep_velmarctl_truth_rules(dac, tmp_path):
    path = tmp_path / "settings dir" / "dac.ini"
    path.parent.mkdir()
    dac.channels = [1]
    r = dac.save(path, section="BENCH")
    assert r.status == 0 and "[BENCH]" in path.read_text()
    dac.channels = [0, 1]
    dac.load(path, section="BENCH")
    assert dac.channels == [1]
    with pytest.raises(velmar.HostError, match="does not exist: nothing loaded"):
        dac.load(tmp_path / "none.ini")
    assert dac.channels == [1]
    dac.load(tmp_path / "none.ini", defaults_if_missing=True)
    assert dac.channels == [0]
    with pytest.warns(velmar.HostWarning, match="has no section"):
        dac.load(path, section="OTHER")


def test_bad_library_path_and_bad_arguments(tmp_path):
    with pytest.raises(velmar.LibraryError, match="no such file"):
        velmar.open(lib=tmp_path / "libmissing.so")
    not_a_library = tmp_path / "libfake.so"
    not_a_library.write_text("not a library")
    with pytest.raises(velmar.LibraryError, match="cannot load"):
        velmar.open(lib=not_a_library)
    with pytest.raises(ValueError, match="board"):
        velmar.open(board="no spaces")
    with velmar.open() as dac:
        with pytest.raises(ValueError, match="is not a number"):
            dac.command("rate fast")
    with pytest.raises(velmar.HostError, match="closed"):
        dac.sample_rate


def test_help_names_every_command_family():
    text = velmar.Dac.__doc__ + "".join(
        getattr(velmar.Dac, n).__doc__ or "" for n in dir(velmar.Dac) if not n.startswith("_"))
    for word in ("DriverError", "Sub-command 64", "DAC_CMD_PUT_DATA", "DAC_CMD_WRITE_INI"):
        assert word in text
    assert os.path.basename(velmar.open.__module__) == "velmar._dac"
