"""velmar.check_settings: the host library's settings checker from Python, without a board;
a file the driver saved checks exact, misspelt keys are named with the key meant."""

import pytest

import velmar


def test_misspelt_keys_are_named_with_the_key_meant(tmp_path):
    f = tmp_path / "typo.ini"
    f.write_text("[DACVELMAR]\nSampleRate=1000000\nChanelMask=3\n")
    c = velmar.check_settings(f)
    assert not c.exact
    unknown = {i.key: i for i in c.issues if i.kind == "unknown-key"}
    assert set(unknown) == {"SampleRate", "ChanelMask"}
    assert "did you mean SamplingRate?" in unknown["SampleRate"].message
    assert unknown["ChanelMask"].line == 3
    assert "SamplingRate" in c.defaults  # the rate a load then takes is the default
    assert c.encoding == "ASCII" and c.line_ends == "LF"


def test_a_file_the_driver_saved_checks_exact(dac, tmp_path):
    f = tmp_path / "saved.ini"
    dac.sample_rate = "1MHz"
    dac.channels = [0, 1]
    dac.save(f, section="Bench")
    c = velmar.check_settings(f, section="Bench")
    assert c.exact, c.issues
    assert c.applied["ChannelMask"] == "0x3"
    assert c.applied["SamplingRate"].startswith("1000000.00 Hz")
    assert not velmar.check_settings(f).section_found  # the default section is DACVELMAR


def test_a_missing_file_is_named(tmp_path):
    c = velmar.check_settings(tmp_path / "none.ini")
    assert not c.file_found and not c.exact
    assert [i.kind for i in c.issues] == ["no-file"]


def test_a_load_of_misspelt_keys_warns_of_each(dac, tmp_path):
    f = tmp_path / "typo.ini"
    f.write_text("[DACVELMAR]\nMasterMode=1\nChanelMask=3\n")
    meant = r"no load reads ChanelMask \(did you mean ChannelMask\?\)"
    with pytest.warns(velmar.HostWarning, match=meant):
        dac.load(f)
