// The HTTP and HTTPS client of bug report uploads (over WinHTTP): requests with server and
// proxy logins, a proxy search when a direct request fails, streamed attachment files, the
// multipart upload to a plain script (Post), and the XML and list helpers of the bug trackers.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flLists.h"
#include "zetNVPrgrAlert.h"

class IFLSettings;

using TDAString = std::vector<std::wstring>;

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

 public:
  // Tracker state (bug tracker uploads).
  std::string FScript;
  bool FServerOk = false, FLogonOk = false;
  std::wstring FVersion;
  TDAString FProjects, FProjectIds, FAreas, FAreaProjects, FCategories, FPriorities, FPriorityIds, FSeverities,
      FSeverityIds, FOss, FPlatforms, FVersions, FVersionProjects, FUsers, FUserIds, FUserProjects;
};
