// Who may use what the Windows backend makes, read back from the objects
// themselves: every block and claim object is its user's alone, with the
// medium no-write-up label, and a claim this process may not open is taken.
#include "platform/windows/object_security.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/shared_memory.h"
#include "platform/windows/service_shared_memory.h"
#include "tests/support/unique_name.h"
#include "tests/windows/global_objects.h"

namespace zarn::platform {
namespace {

constexpr std::uint32_t kSize = 4096;
constexpr ACCESS_MASK kReadWrite = FILE_MAP_READ | FILE_MAP_WRITE;
constexpr ACCESS_MASK kClaimAccess = SYNCHRONIZE | EVENT_MODIFY_STATE;

// Needs a name that begins with "Local\": the first six characters are dropped unchecked, so
// "Local\Foo" gives "Global\Foo".
std::wstring GlobalOf(const std::wstring& local_name) {
  return L"Global\\" + local_name.substr(std::wstring(L"Local\\").size());
}

// One named object the backend made, opened afresh for its descriptor.
struct MadeObject {
  std::string label;
  HANDLE handle;  // with READ_CONTROL, which the owner always has
  // The access each of the three grants must carry: kReadWrite for a mapping, kClaimAccess for an
  // event.
  ACCESS_MASK granted;
};

// The ASSERT leaves only this function, so the caller's loop goes on to the next object after a
// failed open and must itself check the handle before closing it.
void ExpectUserOnly(const MadeObject& object) {
  ASSERT_NE(object.handle, nullptr) << object.label << ": " << GetLastError();
  bool is_protected = false;
  const std::vector<testing::Grant> grants = testing::Grants(object.handle, &is_protected);
  EXPECT_EQ(grants, testing::UserOnlyGrants(object.granted)) << object.label;
  EXPECT_TRUE(is_protected) << object.label;
  // Still runs when the lists above differ, and then names the group that was let in.
  for (const testing::Grant& grant : grants) {
    for (const wchar_t* group : testing::kGroupsOfOtherUsers) {
      EXPECT_NE(grant.sid, group) << object.label;
    }
  }
  EXPECT_EQ(testing::Labels(object.handle), std::vector{testing::MediumNoWriteUp()})
      << object.label;
}

// Makes a block and a claim in each namespace, then reopens all six objects by name and reads
// their descriptors back.
TEST(WindowsObjectSecurity, EveryBlockAndClaimIsItsUsersAloneWithTheMediumLabel) {
  const std::wstring session_name = testing::UniqueBlockName();
  const std::wstring global_name = testing::UniqueBlockName();
  SharedMemoryHandle session = CreateSharedMemory(session_name.c_str(), kSize);
  SharedMemoryHandle global = CreateServiceSharedMemory(global_name.c_str(), kSize);
  ASSERT_NE(session, nullptr);
  ASSERT_NE(global, nullptr);
  int holder = -1;
  ASSERT_TRUE(ClaimSoleWriter(session, session_name.c_str(), &holder));
  // ClaimSoleWriter appends ".Writer" to the name it is given, so the claim lands in the global
  // namespace only when it is handed the global name.
  const std::wstring claim = GlobalOf(global_name);
  ASSERT_TRUE(ClaimSoleWriter(global, claim.c_str(), &holder));

  constexpr DWORD kRead = READ_CONTROL;
  // Opened while both blocks are still held: a claim's event and its record go away with the
  // block's handle, so after CloseSharedMemory these names would find nothing.
  const MadeObject objects[] = {
      {"session block", OpenFileMappingW(kRead, FALSE, session_name.c_str()), kReadWrite},
      {"global block", OpenFileMappingW(kRead, FALSE, GlobalOf(global_name).c_str()), kReadWrite},
      {"session claim", OpenEventW(kRead, FALSE, (session_name + L".Writer").c_str()),
       kClaimAccess},
      {"session claimant record",
       OpenFileMappingW(kRead, FALSE, (session_name + L".Writer.Process").c_str()), kReadWrite},
      {"global claim", OpenEventW(kRead, FALSE, (claim + L".Writer").c_str()), kClaimAccess},
      {"global claimant record",
       OpenFileMappingW(kRead, FALSE, (claim + L".Writer.Process").c_str()), kReadWrite},
  };
  for (const MadeObject& object : objects) {
    ExpectUserOnly(object);
    if (object.handle != nullptr) CloseHandle(object.handle);
  }
  CloseSharedMemory(global);
  CloseSharedMemory(session);
}

TEST(WindowsObjectSecurity, TheDescriptorNamesTheGivenUserAndRefusesWhatIsNoSid) {
  // A well-formed SID is enough; no account has to stand behind it.
  const SecurityDescriptor made = UserOnlySecurity(SYNCHRONIZE, L"S-1-5-21-1-2-3-1001");
  ASSERT_NE(made, nullptr);
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), made.get(), FALSE};
  const std::wstring name = testing::UniqueBlockName();
  // The descriptor grants this process's user nothing, yet the creator of a new object gets the
  // access it asks for. READ_CONTROL is what lets the descriptor be read back.
  HANDLE event = CreateEventExW(&attributes, name.c_str(), 0, SYNCHRONIZE | READ_CONTROL);
  ASSERT_NE(event, nullptr);
  bool is_protected = false;
  const std::vector<testing::Grant> grants = testing::Grants(event, &is_protected);
  // Guards the index below. UserOnlySecurity writes SYSTEM, LOCAL SERVICE and then the user, so
  // the user is at index 2.
  ASSERT_EQ(grants.size(), 3u);
  EXPECT_EQ(grants[2].sid, L"S-1-5-21-1-2-3-1001");
  EXPECT_EQ(testing::Labels(event), std::vector{testing::MediumNoWriteUp()});
  CloseHandle(event);

  // The empty string is turned away before any SDDL is built; the other two make SDDL that Windows
  // fails to convert.
  for (const wchar_t* user : {L"", L"nobody", L"S-1-x"}) {
    EXPECT_EQ(UserOnlySecurity(SYNCHRONIZE, user), nullptr)
        << ::testing::PrintToString(std::wstring(user));
  }
}

// What sits under a claim's name before the claim, made by a squatter this
// process cannot get past.
struct SquatCase {
  const char* label;
  bool event;  // an event, else a mutex: the name holds no event
  // Null leaves the object its default security: the mutex is in the way by its type, not by its
  // grants.
  const wchar_t* sddl;
};

TEST(WindowsObjectSecurity, AClaimThatCannotBeOpenedIsTakenNeverHeld) {
  // In each case CreateEventExW inside ClaimSoleWriter returns null, for want of access or because
  // the name belongs to another type. "D:P" is an empty list, which grants nobody anything; even
  // the owner keeps only the right to read and change the descriptor, not the access a claim asks
  // for.
  constexpr SquatCase kCases[] = {
      {"an event only SYSTEM may use", true, L"D:P(A;;GA;;;SY)"},
      {"an event that grants this user nothing", true, L"D:P"},
      {"a mutex under the claim's name", false, nullptr},
  };
  for (const SquatCase& c : kCases) {
    const std::wstring name = testing::UniqueBlockName();
    SharedMemoryHandle block = CreateSharedMemory(name.c_str(), kSize);
    ASSERT_NE(block, nullptr) << c.label;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (c.sddl != nullptr) {
      ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1,
                                                                       &descriptor, nullptr));
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    const std::wstring claim = name + L".Writer";
    HANDLE squatter = c.event ? CreateEventW(&attributes, TRUE, FALSE, claim.c_str())
                              : CreateMutexW(&attributes, FALSE, claim.c_str());
    // Freed only after the creation that reads it, and before the ASSERT, so a failed creation
    // does not leak it.
    if (descriptor != nullptr) LocalFree(descriptor);
    ASSERT_NE(squatter, nullptr) << c.label;
    // Starts at -1, so the 0 expected below must have been written by the call: taken, by nobody
    // it can name.
    int holder = -1;
    EXPECT_FALSE(ClaimSoleWriter(block, name.c_str(), &holder)) << c.label;
    EXPECT_EQ(holder, 0) << c.label;
    // Once the squatter is gone the claim is free.
    CloseHandle(squatter);
    // The squatter's handle was the only one, so closing it removed the name and a new event can
    // be made.
    EXPECT_TRUE(ClaimSoleWriter(block, name.c_str(), &holder)) << c.label;
    CloseSharedMemory(block);
  }
}

}  // namespace
}  // namespace zarn::platform
