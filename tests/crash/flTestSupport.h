// Helpers of the crash library tests: the access list of a named object, and child programs
// started suspended so that a test can take a name before the child runs.
#pragma once
#include <windows.h>
#include <aclapi.h>
#include <gtest/gtest.h>

#include <string>

#include "flBase.h"

// The object's access list grants the process's user and LocalSystem, nobody else.
inline testing::AssertionResult IsOwnerOnly(HANDLE object) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd) !=
      ERROR_SUCCESS)
    return testing::AssertionFailure() << "no security information";
  PTOKEN_USER user = nullptr;
  GetProcessUserSid(GetCurrentProcess(), user);
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
  testing::AssertionResult r = testing::AssertionSuccess();
  bool sawUser = false, sawSystem = false;
  for (WORD i = 0; dacl && user && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    GetAce(dacl, i, reinterpret_cast<void**>(&ace));
    PSID sid = &ace->SidStart;
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    if (EqualSid(sid, user->User.Sid)) sawUser = true;
    else if (EqualSid(sid, system)) sawSystem = true;
    else r = testing::AssertionFailure() << "entry " << i << " grants someone else";
  }
  if (!dacl || dacl->AceCount != 2 || !sawUser || !sawSystem)
    r = testing::AssertionFailure() << "not exactly the user and LocalSystem";
  FreeSid(system);
  LocalFree(user);
  LocalFree(sd);
  return r;
}

// Starts a program of the test folder suspended; the caller resumes it.
inline bool StartSuspended(const std::wstring& commandLine, PROCESS_INFORMATION& pi) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  std::wstring cmd = commandLine;
  return CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi);
}

// Resumes, waits for the end and answers the exit code (99 when it did not end).
inline DWORD ResumeAndWait(PROCESS_INFORMATION& pi) {
  ResumeThread(pi.hThread);
  DWORD code = 99;
  if (WaitForSingleObject(pi.hProcess, 20000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  else TerminateProcess(pi.hProcess, 99);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}
