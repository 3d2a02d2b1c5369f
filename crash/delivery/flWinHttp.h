// The HTTP and HTTPS client of bug report uploads (over WinHTTP): requests with server and
// proxy logins, a proxy search when a direct request fails, streamed attachment files, the
// multipart upload to a plain script (Post), and the XML and list helpers of the bug trackers.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "flLists.h"
#include "zetNVPrgrAlert.h"

class IFLSettings;
struct TNetCallThread;

using TDAString = std::vector<std::wstring>;

// XML helpers of the tracker protocols. A path is "|"-separated opening-tag starts ("<struct>",
// "<item"), each searched inside the element found before, ignoring case, nested elements of the
// same tag skipped. Values come back trimmed, CDATA unwrapped and entities decoded once.
std::string XmlDecode(const std::string& text);
std::string XmlEncode(const std::string& utf8);  // "&" and "<" escaped
// The inner text of the first element on the path; empty when there is none.
std::string ExtractXml(const std::string& data, const std::string& path);
// Every element at the end of the path: with childName, the text of its first child of that
// tag, else its own inner text.
std::vector<std::string> ExtractXmlList(const std::string& data, const std::string& path,
                                        const std::string& childName = "");
// The value element of the XML-RPC member called name inside data (its inner text).
std::string XmlRpcMember(const std::string& data, const std::string& name);
// When value matches an entry of list (ignoring case) it becomes that entry (or the id at the
// same place) and the result is true; otherwise the first entry (or id), false.
bool CheckListValue(std::wstring& value, const TDAString& list, const TDAString* ids);
// A place where list1 matches value1 and list2 matches value2; else the first place where
// list2 matches value2 (result false).
bool CheckDoubleListValue(std::wstring& value1, const TDAString& list1, const TDAString* ids,
                          const std::wstring& value2, const TDAString& list2);

// The strongest of the offered WinHTTP schemes (Negotiate, NTLM, Passport, Digest, Basic), 0
// for none.
DWORD ChooseAuthScheme(DWORD supported);

class TWinHttp {
 public:
  TWinHttp(const std::string& url, bool ssl, uint16_t port, bool ignoreRedirect, const std::wstring& httpAuthUser,
           const std::wstring& httpAuthPassword, const std::wstring& bugTrackerUser,
           const std::wstring& bugTrackerPassword, const std::string& proxyServer, const std::string& proxyBypass,
           const std::wstring& proxyUser, const std::wstring& proxyPassword, IFLSettings* settings,
           IProgressAlert* pa);
  ~TWinHttp();
  TWinHttp(const TWinHttp&) = delete;
  TWinHttp& operator=(const TWinHttp&) = delete;

  bool Connect();
  bool OpenRequest(const std::string& url, const std::string& verb);
  bool AddHeaderData(const std::wstring& headerData);
  bool SendRequest(const std::string& sendData, uint64_t sizeOfAttachments);
  bool SendData(const std::string& data);
  bool SendFile(HANDLE fileHandle, uint64_t fileSize, bool base64);
  bool ReceiveResponse(std::string& reply);
  std::string Get(const std::string& url);
  bool InternalPost(const std::string& url, const std::wstring& mailFrom, const std::vector<HANDLE>& fileHandles,
                    const std::vector<uint64_t>& fileSizes, const TDAString& fileSendAs, const TDAString& fileFields,
                    IFLFields* fields, std::string& reply, bool cleanEmail, bool maybeBlockBase64);
  bool Post(const std::wstring& mailFrom, IFLFields* fields, const TDAString& attachFiles,
            const TDAString& attachSendAs, const TDAString& attachFields);

  // Bug tracker uploads.
  bool UploadBugToFogBugz(const std::wstring& title, const std::wstring& description, const std::wstring& project,
                          const std::wstring& area, const std::wstring& assignTo, const std::wstring& version,
                          const std::wstring& computer, const std::wstring& email, const std::wstring& crc,
                          IFLFields* fields, const TDAString& attachFiles, const TDAString& attachSendAs,
                          const TDAString& attachFields);
  bool UploadBugToBugZilla(const std::wstring& title, const std::wstring& description, const std::wstring& project,
                           const std::wstring& area, const std::wstring& assignTo, const std::wstring& version,
                           const std::wstring& os, const std::wstring& crc, const TDAString& attachFiles,
                           const TDAString& attachSendAs, const TDAString& attachFields);
  bool UploadBugToMantis(const std::wstring& title, const std::wstring& description, const std::wstring& project,
                         const std::wstring& area, const std::wstring& assignTo, const std::wstring& version,
                         const std::wstring& os, const std::wstring& crc, const TDAString& attachFiles,
                         const TDAString& attachSendAs, const TDAString& attachFields);
  bool InitMantis();
  bool MantisCall(const std::string& method, bool withLogin, const std::string& elements, const std::string& refs,
                  std::string& reply, HANDLE file = INVALID_HANDLE_VALUE, uint64_t fileSize = 0);
  bool InitFogBugz();
  bool FogBugzCall(const std::string& command, const std::vector<std::pair<std::string, std::wstring>>& args,
                   std::string& reply, bool post = false);
  bool InitBugZilla();
  bool BugZillaCall(const std::string& method, bool withLogin, const std::string& members, std::string& reply,
                    HANDLE file = INVALID_HANDLE_VALUE, uint64_t fileSize = 0);

  void SetLastErrorNo();
  void SetLastErrorStr(const std::wstring& str);
  void SetProgress(int progress);

  const std::string& Server() const { return FServer; }
  const std::string& Url() const { return FUrl; }
  DWORD LastErrorNo() const { return FLastErrorNo; }
  const std::wstring& LastErrorStr() const { return FLastErrorStr; }
  DWORD LastStatus() const { return FLastStatus; }

 private:
  bool FindProxy();
  bool AwaitResponse();
  // Makes a WinHTTP call that may wait inside the network (a server that reads nothing, one
  // that never answers, each up to its time-out): with a progress box, on a thread of its own
  // while this thread reads the box's messages (a repaint, the Cancel that a program's end
  // offers there); without one, or where no thread can start (the loader lock is taken), here.
  // The call's last error comes back with it.
  BOOL NetCall(const std::function<BOOL()>& call);
  // Posts head, the file Base64-encoded and tail as one XML request, sent again while accept
  // refuses the answer and a resend is due.
  bool PostXmlCall(const std::string& url, const std::string& head, const std::string& tail, HANDLE file,
                   uint64_t fileSize, const std::function<bool(const std::string&)>& accept);
  bool SetProxyOnRequest();

  std::string FServer;
  std::string FUrl;
  DWORD FSslFlags = 0;
  uint16_t FPort = 0;
  bool FIgnoreRedirect = false;
  std::wstring FBugTrackerUser, FBugTrackerPassword;
  std::wstring FHttpAuthUser, FHttpAuthPassword;
  std::wstring FProxyUser, FProxyPassword;
  void* FSession = nullptr;  // WinHTTP handles
  void* FConnect = nullptr;
  void* FRequest = nullptr;
  DWORD FLastErrorNo = 0;
  std::wstring FLastErrorStr;
  bool FProxyDone = false;
  std::wstring FProxy, FProxyBypass;  // the proxy to use, empty for none
  ZetPtr<IProgressAlert> FPA;
  IFLSettings* FSettings = nullptr;
  bool FRetrySend = false;
  bool FServerAuthDone = false;
  DWORD FServerAuthScheme = 0;
  bool FProxyAuthDone = false;
  DWORD FProxyAuthScheme = 0;
  bool FAuthRequested = false, FAuthAccepted = false;
  bool FSendingFile = false;
  bool FReopen = false;  // a proxy was found: the request must be opened again
  std::string FRequestPath;  // path of the request under way
  DWORD FLastStatus = 0;
  TNetCallThread* FNetCalls = nullptr;  // the thread of NetCall, once it started

 public:
  // Tracker state (bug tracker uploads).
  std::string FScript;
  bool FServerOk = false, FLogonOk = false;
  std::wstring FVersion;
  TDAString FProjects, FProjectIds, FAreas, FAreaProjects, FCategories, FPriorities, FPriorityIds, FSeverities,
      FSeverityIds, FOss, FPlatforms, FVersions, FVersionProjects, FUsers, FUserIds, FUserProjects;
};
