// The restore helper modes: a helper process watches the renderer processes that feed its queue
// and, once all of them have ended or a deadline has passed, puts the display back as it was.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "restoreActions.h"
#include "theatrixCmdLine.h"

void RestoreDisplayModeWhenDone(DWORD pid, const std::wstring& display, int width, int height, int refreshRate,
                                bool interlaced);
void Restore3dModeWhenDone(DWORD pid, bool enable);
void RestoreVideoLutsWhenDone(DWORD pid, const std::wstring& display);
void RestoreHdrMetadataWhenDone(DWORD pid, const std::wstring& display);

// The entry Theatrix calls for its four restore verbs (under the verb's mutex).
void RunRestoreHelper(const TTheatrixCommand& command);
// The actions a helper performs; the system's unless a test put its own in place.
void SetRestoreActions(IRestoreActions* actions);

// The queue name of a verb's helper for a display ("\" becomes "_").
std::string RestoreQueueName(const char* base, const std::wstring& display);

// Whether every listed process has ended, waiting up to waitMs for them. Handles are waited on in
// groups of 64; a process without a handle is looked up by its id.
bool WatchedProcessesEnded(const std::vector<DWORD>& pids, const std::vector<HANDLE>& handles, DWORD waitMs);
