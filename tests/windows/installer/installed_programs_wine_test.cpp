// The installed programs under Wine, in the prefix the installer was silently
// installed into: the Start-menu entry "Zarn test card" and what it starts,
// and zarn-feed.exe publishing the camera by itself and piped into
// zarn-camera-host.exe. Each time a reader in another process takes frames
// from the channel, and every one is the test card's frame its stamp names.
// Where the system has no virtual-camera facility, zarn-feed.exe says which
// Windows the camera needs and which build this is.
//
// The virtual-camera facility is the test double of mfsensorgroup.dll in the
// prefix's system folder. The test holds the channel itself, so the block
// outlives the programs it kills.
#include <windows.h>
// After windows.h, which they build on.
#include <knownfolders.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/wide_text.h"
#include "producer/frame_pacer.h"
#include "protocol/channel_layout.h"
#include "protocol/video_mode.h"
#include "tests/support/scoped_environment.h"
#include "tests/windows/camera_double_log.h"
#include "tests/windows/dll_override.h"
#include "tests/windows/global_objects.h"
#include "tests/windows/host_process.h"
#include "tools/common/frame_stamp.h"
#include "tools/feed/test_card.h"

namespace {

using zarn::ComPtr;
using zarn::testing::HostProcess;
using zarn::testing::Methods;

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

std::wstring InstallFolder() { return KnownFolder(FOLDERID_ProgramFiles) + L"\\Zarn"; }
std::wstring InstalledFeed() { return InstallFolder() + L"\\zarn-feed.exe"; }
std::wstring InstalledHost() { return InstallFolder() + L"\\zarn-camera-host.exe"; }

// A path as compared: lower case, without a trailing separator.
std::wstring Comparable(std::wstring path) {
  for (wchar_t& c : path) c = static_cast<wchar_t>(std::towlower(c));
  if (path.ends_with(L"\\")) path.pop_back();
  return path;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

struct Shortcut {
  std::wstring target;
  std::wstring arguments;
  std::wstring working_folder;
};

// The shortcut file at `path` read as the shell reads it; nothing when it
// cannot be loaded.
std::optional<Shortcut> ReadShortcut(const std::wstring& path) {
  ComPtr<IShellLinkW> link;
  ComPtr<IPersistFile> file;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(link.Put()))) ||
      FAILED(link.As(&file)) || FAILED(file->Load(path.c_str(), STGM_READ))) {
    return std::nullopt;
  }
  wchar_t target[MAX_PATH] = L"", arguments[1024] = L"", folder[MAX_PATH] = L"";
  if (FAILED(link->GetPath(target, MAX_PATH, nullptr, 0)) ||
      FAILED(link->GetArguments(arguments, 1024)) ||
      FAILED(link->GetWorkingDirectory(folder, MAX_PATH))) {
    return std::nullopt;
  }
  return Shortcut{target, arguments, folder};
}

// The words of a command line without quoting, as the entry's are.
std::vector<std::wstring> Words(const std::wstring& text) {
  std::vector<std::wstring> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(L' ', at), text.size());
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// The running system's build, as the registry records it.
std::string RecordedBuild() {
  wchar_t build[32] = L"";
  DWORD size = sizeof(build);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion",
                   L"CurrentBuildNumber", RRF_RT_REG_SZ, nullptr, build, &size) != ERROR_SUCCESS) {
    return {};
  }
  return zarn::platform::WideToUtf8(build);
}

// zarn-feed.exe writing into zarn-camera-host.exe's standard input through a
// pipe of ours, both killed when it goes out of scope.
class Pipeline {
 public:
  Pipeline(const std::wstring& feed, const std::wstring& host) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inheritable, 0)) return;
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING,
                              0, nullptr);
    feed_ = Start(feed, null, write);
    host_ = Start(host, read, null);
    CloseHandle(read);
    CloseHandle(write);
    CloseHandle(null);
  }
  ~Pipeline() {
    for (HANDLE process : {feed_, host_}) {
      if (process == nullptr) continue;
      TerminateProcess(process, 99);
      WaitForSingleObject(process, INFINITE);
      CloseHandle(process);
    }
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  bool started() const { return feed_ != nullptr && host_ != nullptr; }
  bool Running() const {
    return started() && WaitForSingleObject(feed_, 0) == WAIT_TIMEOUT &&
           WaitForSingleObject(host_, 0) == WAIT_TIMEOUT;
  }

 private:
  static HANDLE Start(const std::wstring& command, HANDLE input, HANDLE output) {
    std::wstring line = command;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
      return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
  }

  HANDLE feed_ = nullptr;
  HANDLE host_ = nullptr;
};

class InstalledPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(channel_.made()) << "another process holds the channel";
    ASSERT_FALSE(reader_.empty()) << "ZARN_CHANNEL_READER names the reader";
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override { CoUninitialize(); }

  std::vector<std::string> Calls() const { return log_.Calls(); }

  // While a producer publishes the test card, a reader in another process
  // takes frames as they come: each must be the card's frame its stamp
  // names, with that frame's time, and the numbers must climb.
  void ExpectTestCardFrames(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
    constexpr std::size_t kFrames = 4;
    HostProcess reader({std::to_wstring(kFrames), L"newest"}, reader_);
    ASSERT_TRUE(reader.started());
    ASSERT_EQ(reader.Finish(), 0) << "the reader saw no frames";
    EXPECT_EQ(channel_header().width, width);
    EXPECT_EQ(channel_header().height, height);
    EXPECT_EQ(channel_header().fps, fps);
    const std::string seen = reader.ErrorOutput();
    const std::size_t frame_size = zarn::Nv12FrameSize(width, height);
    ASSERT_EQ(seen.size(), kFrames * (sizeof(std::uint64_t) + frame_size));
    std::vector<std::uint8_t> card(frame_size);
    std::optional<std::uint32_t> last;
    for (std::size_t i = 0; i < kFrames; ++i) {
      const char* at = seen.data() + i * (sizeof(std::uint64_t) + frame_size);
      std::uint64_t timestamp = 0;
      std::memcpy(&timestamp, at, sizeof(timestamp));
      const auto* payload = reinterpret_cast<const std::uint8_t*>(at + sizeof(timestamp));
      const auto number = zarn::tools::DecodeFrameStamp(payload, width, height);
      ASSERT_TRUE(number) << "frame " << i << " carries no stamp";
      if (last) {
        EXPECT_GT(*number, *last) << "frame " << i;
      }
      last = number;
      EXPECT_EQ(timestamp, zarn::producer::FrameTimestamp(*number, fps, 1)) << "frame " << *number;
      zarn::tools::DrawTestCard(*number, card.data(), width, height);
      EXPECT_EQ(std::memcmp(payload, card.data(), frame_size), 0)
          << "frame " << *number << " is not the test card's";
    }
  }

  const zarn::ChannelHeader& channel_header() const {
    return zarn::testing::HeaderIn(channel_.view());
  }

  zarn::testing::CameraDoubleLog log_;
  zarn::testing::PlacedBlock channel_{zarn::testing::GlobalChannelName(), zarn::kChannelSize};
  const std::wstring reader_ = zarn::testing::ProgramPath(L"ZARN_CHANNEL_READER");
};

TEST_F(InstalledPrograms, TheStartMenuEntryPublishesTheTestCardUntilItIsClosed) {
  // In the menu of all users, or where Windows Installer makes it there (as
  // Wine's does, ALLUSERS notwithstanding), the installing user's.
  std::wstring entry = KnownFolder(FOLDERID_CommonPrograms) + L"\\Zarn test card.lnk";
  if (!IsFile(entry)) entry = KnownFolder(FOLDERID_Programs) + L"\\Zarn test card.lnk";
  ASSERT_TRUE(IsFile(entry)) << "no Start-menu entry";
  const auto shortcut = ReadShortcut(entry);
  ASSERT_TRUE(shortcut) << "the entry is no shortcut the shell can read";
  EXPECT_EQ(Comparable(shortcut->target), Comparable(InstalledFeed()));
  EXPECT_EQ(Comparable(shortcut->working_folder), Comparable(InstallFolder()));
  ASSERT_TRUE(IsFile(shortcut->target)) << "the entry's target is not installed";

  HostProcess program(Words(shortcut->arguments), shortcut->target);
  ASSERT_TRUE(program.started());
  ExpectTestCardFrames(1920, 1080, 30);
  EXPECT_TRUE(program.Running()) << "the test card stopped by itself:\n" << program.ErrorOutput();
  program.Kill();
  const auto calls = Calls();
  EXPECT_EQ(Methods(calls), (std::vector<std::string>{"Create", "Start"}));
  ASSERT_FALSE(calls.empty());
  EXPECT_NE(calls.front().find(" name=Tavlo Virtual Camera "), std::string::npos) << calls.front();
}

TEST_F(InstalledPrograms, TheFeedPublishesByItselfAndThroughTheHost) {
  const std::wstring feed = L"\"" + InstalledFeed() + L"\" --width 320 --height 240 --fps 15";
  const std::wstring host = L"\"" + InstalledHost() + L"\" --width 320 --height 240 --fps 15";
  {
    HostProcess published({L"--publish", L"--width", L"320", L"--height", L"240", L"--fps", L"15",
                           L"--name", L"Caf\u00e9 card"},
                          InstalledFeed());
    ASSERT_TRUE(published.started());
    ExpectTestCardFrames(320, 240, 15);
    EXPECT_TRUE(published.Running()) << published.ErrorOutput();
  }
  const auto published_calls = Calls();
  ASSERT_FALSE(published_calls.empty());
  EXPECT_NE(published_calls.front().find(" name=Caf\xC3\xA9 card "), std::string::npos)
      << published_calls.front();
  log_.Clear();

  {
    Pipeline piped(feed, host);
    ASSERT_TRUE(piped.started());
    ExpectTestCardFrames(320, 240, 15);
    EXPECT_TRUE(piped.Running());
  }
  EXPECT_EQ(Methods(Calls()), (std::vector<std::string>{"Create", "Start"}))
      << "the host published the camera";
}

TEST_F(InstalledPrograms, WithoutTheFacilityTheFeedNamesTheWindowsItNeeds) {
  zarn::testing::DisabledDll disabled(L"zarn-feed.exe", L"mfsensorgroup");
  ASSERT_TRUE(disabled.set());
  const std::string build = RecordedBuild();
  ASSERT_FALSE(build.empty());
  HostProcess feed({L"--publish"}, InstalledFeed());
  ASSERT_TRUE(feed.started());
  EXPECT_EQ(feed.Finish(), 1);
  EXPECT_EQ(feed.ErrorOutput(),
            "zarn-feed: this system cannot publish a virtual camera (MFCreateVirtualCamera failed "
            "0x8007007F); the camera needs Windows 11 (build 22000 or later); this is build " +
                build + "\r\n");
  EXPECT_TRUE(Calls().empty());
}

// Raw frames on the feed's standard input come out in the camera byte for
// byte: no line end is translated and no 0x1A ends the input.
TEST_F(InstalledPrograms, RawFramesFromStandardInputArriveByteExact) {
  constexpr std::uint32_t kWidth = 320, kHeight = 240;
  constexpr std::size_t kSize = zarn::Nv12FrameSize(kWidth, kHeight);
  constexpr unsigned kFrames = 30;
  std::vector<std::vector<std::uint8_t>> frames;
  for (unsigned k = 0; k < kFrames; ++k) {
    std::vector<std::uint8_t> frame(kSize);
    for (std::size_t i = 0; i < kSize; ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + k);
    frames.push_back(std::move(frame));
  }
  HostProcess reader({L"2", L"newest"}, reader_);
  ASSERT_TRUE(reader.started());
  HostProcess feed({L"--publish", L"--input", L"-", L"--format", L"nv12", L"--width", L"320",
                    L"--height", L"240"},
                   InstalledFeed());
  ASSERT_TRUE(feed.started());
  for (const auto& frame : frames) ASSERT_TRUE(feed.Write(frame)) << feed.ErrorOutput();
  ASSERT_EQ(reader.Finish(), 0) << "the reader saw no frames";
  EXPECT_EQ(feed.Finish(), 0) << feed.ErrorOutput();
  const std::string seen = reader.ErrorOutput();
  ASSERT_EQ(seen.size(), 2 * (sizeof(std::uint64_t) + kSize));
  for (std::size_t i = 0; i < 2; ++i) {
    const char* payload = seen.data() + i * (sizeof(std::uint64_t) + kSize) + sizeof(std::uint64_t);
    const bool known = std::any_of(frames.begin(), frames.end(), [&](const auto& frame) {
      return std::memcmp(payload, frame.data(), kSize) == 0;
    });
    EXPECT_TRUE(known) << "frame " << i << " is none of those written";
  }
}

// A reader of the feed's packets that takes a few bytes and goes ends the
// feed quietly.
TEST_F(InstalledPrograms, TheFeedEndsQuietlyWhenItsReaderGoes) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, &inheritable, 0));
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  const std::wstring error_path = zarn::testing::UnusedTemporaryPath();
  HANDLE error = CreateFileW(error_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(error, INVALID_HANDLE_VALUE);
  std::wstring command = L"\"" + InstalledFeed() + L"\" --fast --width 320 --height 240";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &process));
  CloseHandle(process.hThread);
  CloseHandle(write);
  CloseHandle(error);
  std::vector<char> bytes(200000);
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(read, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr));
  EXPECT_GT(got, 0u);
  CloseHandle(read);
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(zarn::testing::ReadBytes(error_path), "");
  TerminateProcess(process.hProcess, 99);
  CloseHandle(process.hProcess);
  DeleteFileW(error_path.c_str());
}

// Started in a console window of its own, as from the Start menu, a feed that
// cannot publish keeps its message on screen until Enter is pressed. (Wine
// gives such a window no keyboard here: its standard input is our pipe.)
TEST_F(InstalledPrograms, InAWindowOfItsOwnAFailureStaysOnScreenUntilEnter) {
  zarn::testing::DisabledDll disabled(L"zarn-feed.exe", L"mfsensorgroup");
  ASSERT_TRUE(disabled.set());
  HostProcess feed({L"--publish"}, InstalledFeed(), CREATE_NEW_CONSOLE);
  ASSERT_TRUE(feed.started());
  constexpr char kWait[] = "Press Enter to close this window.\r\n";
  const ULONGLONG deadline = GetTickCount64() + 60000;
  while (!feed.ErrorOutput().ends_with(kWait) && feed.Running() && GetTickCount64() < deadline) {
    Sleep(10);
  }
  EXPECT_TRUE(feed.Running()) << "it did not wait:\n" << feed.ErrorOutput();
  EXPECT_EQ(feed.Finish(), 1);
  const std::string said = feed.ErrorOutput();
  EXPECT_TRUE(said.starts_with("zarn-feed: this system cannot publish a virtual camera")) << said;
  EXPECT_NE(said.find("the camera needs Windows 11 (build 22000 or later)"), std::string::npos);
  EXPECT_TRUE(said.ends_with(kWait)) << said;
}

}  // namespace
