// Settings files as the service meets them: one in UTF-16 (with its byte-order mark) as the
// Windows build saves into one, which loads the same values on every target and stays UTF-16
// when saved; and on Linux one beyond the size the settings layer loads.
#include <cstdio>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ChildProcess.h"
#include "DeviceFixture.h"
#include "dac/IniFile.h"
#include "platform/Platform.h"

namespace mdac::test {
namespace {

// What the Windows build (velmarctl.exe under wine: master dac, mask 5, delay 100, rate 3M,
// save) wrote into a file holding only the mark, with a section of another program before it.
const std::u16string kSavedByWindows =
    u"; other program\r\n[Other]\r\nx=1\r\n"
    u"[bench]\r\nMasterMode=1\r\nChannelMask=5\r\nClockSource=0\r\n"
    u"BaseExternalClockValue=66666667.00\r\nSamplingRate=3333333.33\r\nDataFormat=0\r\n"
    u"CodeType=1\r\nStartBaseSource=0\r\nStartBaseInverting=0\r\nStartMode=0\r\nStopSource=0\r\n"
    u"StopInverting=0\r\nStartDelayEnable=1\r\nStartDelayCounter=100\r\nOutputSampleEnable=0\r\n"
    u"OutputSampleCounter=0\r\nSkipSampleEnable=0\r\nSkipSampleCounter=0\r\n"
    u"ExternalClockValue=10000000.00\r\n";

std::string Utf16Le(const std::u16string& text) {
    std::string out = "\xFF\xFE";
    for (char16_t u : text) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

// The file's first bytes (up to limit).
std::string ReadFile(const std::string& path, size_t limit = 1 << 20) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while (out.size() < limit && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    return out.substr(0, limit);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

class SettingsFileTest : public DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        std::remove(path_.c_str());
    }
    void TearDown() override {
        std::remove(path_.c_str());
        DeviceFixture::TearDown();
    }
    std::string Get(const char* section, const char* key) const {
        char buf[IniSection::kValueSize] = {};
        plat::ProfileRead(section, key, "<absent>", buf, sizeof buf, path_.c_str());
        return buf;
    }
    void ExpectLoaded(uint32_t mask) {
        EXPECT_EQ(board_.Get(kDac, reg::kChanMask) & 0xFFFF, mask);
        EXPECT_EQ(board_.Get(kDac, reg::kStartDelay), 100u);
        EXPECT_NE(board_.Get(kDac, reg::kCtrl) & reg::kCtrlStartDelayEn, 0u);
        EXPECT_EQ(DeviceClock(), 10000000u);
        // 10 MHz / 3333333.33 = 3.0000000003 gives divider 3.
        EXPECT_EQ(board_.Get(kDac, reg::kRateDivider), 3u);
    }
    const std::string path_ = "./" + UniqueName("utf16set") + ".ini";
};

TEST_F(SettingsFileTest, FileSavedByWindowsLoadsAndSavesBack) {
    WriteFile(path_, Utf16Le(kSavedByWindows));
    ASSERT_EQ(srv_->ReadIniSettings(&module_, path_.c_str(), "bench"), STATUS_OK);
    ExpectLoaded(5);

    board_.Set(kDac, reg::kChanMask, 7);
    ASSERT_EQ(srv_->WriteIniSettings(&module_, path_.c_str(), "bench"), STATUS_OK);
    const std::string saved = ReadFile(path_);
    ASSERT_EQ(saved.substr(0, 2), "\xFF\xFE") << "still UTF-16";
    EXPECT_NE(saved.find(Utf16Le(u"ChannelMask=7").substr(2)), std::string::npos);
    EXPECT_EQ(saved.find("ChannelMask="), std::string::npos) << "no narrow line was appended";
    EXPECT_EQ(Get("Other", "x"), "1") << "the other program's section is kept";

    board_.Set(kDac, reg::kChanMask, 0);
    board_.Set(kDac, reg::kStartDelay, 0);
    board_.Set(kDac, reg::kRateDivider, 0);
    ASSERT_EQ(srv_->ReadIniSettings(&module_, path_.c_str(), "bench"), STATUS_OK);
    ExpectLoaded(7);
}

#ifndef _WIN32
// Over 64 MiB the file is not used: a load fails with ERR_FAILED and applies nothing, and a save
// fails with ERR_FAILED and leaves the file as it was (the generic and the device writer alike).
TEST_F(SettingsFileTest, PosixSaveIntoAFileOverTheSizeCapFails) {
    WriteFile(path_, "[bench]\r\nChannelMask=5\r\n");
    const off_t big = (64 << 20) + 1;
    ASSERT_EQ(truncate(path_.c_str(), big), 0); // sparse: costs no disk space
    EXPECT_EQ(srv_->WriteIniSettings(&module_, path_.c_str(), "bench"), ERR_FAILED);
    EXPECT_EQ(srv_->CDacSrv::WriteIniSettings(&module_, path_.c_str(), "bench"), ERR_FAILED);
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, big);
    EXPECT_EQ(ReadFile(path_, 24), "[bench]\r\nChannelMask=5\r\n");

    board_.Set(kDac, reg::kChanMask, 0);
    board_.ClearTrace();
    EXPECT_EQ(srv_->ReadIniSettings(&module_, path_.c_str(), "bench"), ERR_FAILED);
    EXPECT_TRUE(board_.Trace().empty()) << "neither the defaults nor the file's values applied";
}
#endif

} // namespace
} // namespace mdac::test
