// Bug tracker uploads: FogBugz (its XML API), BugZilla (XML-RPC); methods of TWinHttp.
#include <algorithm>

#include "flMailAddr.h"
#include "flSmtp.h"
#include "flWinHttp.h"
#include "zetCrypt.h"
#include "zetStrings.h"

namespace {

// Offsets into the searched text: open at the "<" of the start tag, inner just behind its ">",
// innerEnd at the "<" of the closing tag, end just behind the closing ">". For "<a>xy</a>" they
// are 0, 3, 5 and 9.
struct TSpan {
  size_t open = 0, inner = 0, innerEnd = 0, end = 0;
};

// Maps byte by byte, so the length stays the same. The parsing code depends on that: it searches
// the lower-case copy and cuts the result out of the original with the same offsets.
std::string Lower(const std::string& s) {
  std::string r = s;
  for (auto& c : r) c = char(LowerCaseTable[static_cast<unsigned char>(c)]);
  return r;
}

// Tells whether a tag name ends at p, so that "<project" does not match inside "<projects>". The
// end of the text counts as a boundary too.
bool TagBoundary(const std::string& d, size_t p) {
  return p >= d.size() || d[p] == ' ' || d[p] == '>' || d[p] == '/' || d[p] == '\t' || d[p] == '\r' || d[p] == '\n';
}

// The first element `name` (lower case, without "<") that starts in [from, to) of the lower-case
// text; nested elements of the same name are skipped over.
bool FindElement(const std::string& low, const std::string& name, size_t from, size_t to, TSpan& span) {
  // Both patterns leave out the ">", so start tags with attributes are found as well; TagBoundary
  // then rejects longer names.
  const std::string open = "<" + name, close = "</" + name;
  size_t p = from;
  for (;;) {
    p = low.find(open, p);
    if (p == std::string::npos || p >= to) return false;
    if (TagBoundary(low, p + open.size())) break;
    p += open.size();
  }
  const size_t gt = low.find('>', p);
  if (gt == std::string::npos || gt >= to) return false;
  span.open = p;
  span.inner = gt + 1;
  // A self-closing tag has no content. With inner, innerEnd and end all behind the ">", the caller
  // gets an empty text and its next search starts after the element.
  if (low[gt - 1] == '/') {
    span.innerEnd = span.end = gt + 1;
    return true;
  }
  // depth counts the open elements of this name. In "<item><item>a</item></item>" it goes 1, 2, 1,
  // 0, so the span closes at the second "</item>": innerEnd is 20 and end is 27.
  int depth = 1;
  size_t q = gt + 1;
  while (q < to) {
    size_t o = low.find(open, q), c = low.find(close, q);
    // Without a closing tag before `to` the element is unfinished and counts as not found.
    if (c == std::string::npos || c >= to) return false;
    if (o != std::string::npos && o < c && TagBoundary(low, o + open.size())) {
      const size_t ogt = low.find('>', o);
      if (ogt == std::string::npos) return false;
      // A nested self-closing element has no closing tag that would lower depth again, so it must
      // not raise it.
      if (low[ogt - 1] != '/') ++depth;
      q = ogt + 1;
      continue;
    }
    // This is the closing tag of a longer name, such as "</values>" while looking for "value";
    // step over it without touching depth.
    if (!TagBoundary(low, c + close.size())) {
      q = c + close.size();
      continue;
    }
    if (--depth == 0) {
      span.innerEnd = c;
      const size_t cgt = low.find('>', c);
      // If the closing tag is cut off before its ">", the span ends at the search limit.
      span.end = cgt == std::string::npos ? to : cgt + 1;
      return true;
    }
    q = c + close.size();
  }
  return false;
}

// Splits a path at "|" into lower-case names. The brackets are optional, so "<areas>|<area>",
// "<areas|<area" and "areas|area" all give "areas" and "area"; empty pieces are dropped.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> names;
  size_t a = 0;
  // The "<=" lets the last piece run through the loop; afterwards a is path.size() + 1 and the
  // loop ends.
  while (a <= path.size()) {
    size_t b = path.find('|', a);
    if (b == std::string::npos) b = path.size();
    std::string n = Lower(path.substr(a, b - a));
    if (!n.empty() && n.front() == '<') n.erase(0, 1);
    if (!n.empty() && n.back() == '>') n.pop_back();
    if (!n.empty()) names.push_back(n);
    a = b + 1;
  }
  return names;
}

// The raw inner text at the end of the path, and whether it exists.
bool InnerRaw(const std::string& data, const std::string& path, std::string& inner) {
  const std::string low = Lower(data);
  size_t from = 0, to = data.size();
  TSpan span;
  // Each step narrows the window to the content of the element just found, and the next name may
  // lie at any depth inside it. The first match of a name is final: if the rest of the path is
  // missing there, later elements of that name are not tried. An empty path yields the whole data.
  for (const auto& name : SplitPath(path)) {
    if (!FindElement(low, name, from, to, span)) return false;
    from = span.inner;
    to = span.innerEnd;
  }
  // Cut from data, not from low, so the original letter case survives.
  inner = data.substr(from, to - from);
  return true;
}

// Turns raw element content into text. A CDATA section is taken literally, so "&amp;" inside it
// stays as it is; other content has its entities decoded.
std::string Value(const std::string& raw) {
  std::string t = TrimTextA(raw);
  if (StartsWithA("<![CDATA[", t)) {
    const size_t e = t.rfind("]]>");
    // 9 is the length of "<![CDATA[". For "<![CDATA[abc]]>" e is 12, which leaves 3 characters.
    // Without the "]]>" the rest of the text is taken.
    return t.substr(9, e == std::string::npos || e < 9 ? std::string::npos : e - 9);
  }
  return XmlDecode(t);
}

// Builds one member of an XML-RPC struct; value must already be XML-encoded. With array the value
// becomes the single element of an XML-RPC array.
std::string Member(const std::string& name, const std::string& type, const std::string& value, bool array = false) {
  // An empty value leaves the member out of the call instead of sending an empty one.
  if (value.empty()) return "";
  std::string v = "<" + type + ">" + value + "</" + type + ">";
  if (array) v = "<array><data><value>" + v + "</value></data></array>";
  return "<member><name>" + name + "</name><value>" + v + "</value></member>";
}

std::string Text(const std::wstring& w) { return XmlEncode(Utf16ToUtf8(w)); }

TDAString Wides(const std::vector<std::string>& list) {
  TDAString r;
  for (const auto& s : list) r.push_back(Utf8ToUtf16(s));
  return r;
}

// The values of an XML-RPC array (each <value> of its <data>), raw.
std::vector<std::string> ArrayValues(const std::string& raw) {
  std::vector<std::string> out;
  std::string data;
  // Takes the first array found in raw; when there is none the result is an empty list.
  if (!InnerRaw(raw, "<array>|<data>", data)) return out;
  const std::string low = Lower(data);
  TSpan span;
  // Continuing at span.end steps over a complete value, so values nested inside it (in a struct or
  // an inner array) do not show up as elements of their own.
  for (size_t from = 0; from < data.size() && FindElement(low, "value", from, data.size(), span); from = span.end)
    out.push_back(data.substr(span.inner, span.innerEnd - span.inner));
  return out;
}

// XML-RPC allows a string with or without its <string> element, so the bare content of the value
// is used when that element is missing. An absent member gives "".
std::string MemberString(const std::string& raw, const std::string& name) {
  const std::string v = XmlRpcMember(raw, name);
  std::string s;
  return InnerRaw(v, "<string>", s) ? Value(s) : Value(v);
}

}  // namespace

// Decodes the five predefined XML entities in a single pass. Decoded characters are not looked at
// again, so "&amp;lt;" becomes "&lt;" and not "<". Anything else that starts with "&", numeric
// references included, is copied unchanged.
std::string XmlDecode(const std::string& text) {
  std::string r;
  r.reserve(text.size());
  static const struct {
    const char* entity;
    char c;
  } entities[] = {{"&quot;", '"'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
  for (size_t i = 0; i < text.size();) {
    bool done = false;
    if (text[i] == '&')
      for (const auto& e : entities) {
        const size_t n = strlen(e.entity);
        if (text.size() - i >= n && SameNoCaseA(text.substr(i, n), e.entity)) {
          r += e.c;
          i += n;
          done = true;
          break;
        }
      }
    if (!done) r += text[i++];
  }
  return r;
}

// Escapes just what element content needs. Quotes pass through, so the result does not fit inside
// an attribute value. Working bytewise is fine for UTF-8, whose multi-byte sequences contain no
// ASCII bytes.
std::string XmlEncode(const std::string& utf8) {
  std::string r;
  for (char c : utf8) {
    if (c == '&')
      r += "&amp;";
    else if (c == '<')
      r += "&lt;";
    else
      r += c;
  }
  return r;
}

// Returns "" for a missing element as well as for an empty one; callers cannot tell the two apart
// and treat both as "no value".
std::string ExtractXml(const std::string& data, const std::string& path) {
  std::string inner;
  return InnerRaw(data, path, inner) ? Value(inner) : "";
}

// The last name of the path is the repeated element, the names before it lead to its parent.
// "<areas>|<area>" with childName "<sArea>" visits each area inside areas and returns its sArea
// text.
std::vector<std::string> ExtractXmlList(const std::string& data, const std::string& path, const std::string& childName) {
  std::vector<std::string> out;
  auto names = SplitPath(path);
  if (names.empty()) return out;
  const std::string last = names.back();
  names.pop_back();
  std::string parentPath;
  // The parent path is put together without ">", which SplitPath accepts.
  for (const auto& n : names) parentPath += (parentPath.empty() ? "<" : "|<") + n;
  std::string parent = data;
  if (!parentPath.empty() && !InnerRaw(data, parentPath, parent)) return out;
  const std::string low = Lower(parent);
  TSpan span;
  for (size_t from = 0; from < parent.size() && FindElement(low, last, from, parent.size(), span); from = span.end) {
    const std::string inner = parent.substr(span.inner, span.innerEnd - span.inner);
    // An element without the child still adds an entry, an empty one. Two calls on the same reply
    // with different child names therefore return lists of equal length and order, which
    // InitFogBugz needs to pair areas with projects.
    out.push_back(childName.empty() ? Value(inner) : ExtractXml(inner, childName));
  }
  return out;
}

// Returns the raw content of the member's value, so the result can be passed on to ArrayValues or
// to this function again. The name is compared without regard to case and the first match wins.
std::string XmlRpcMember(const std::string& data, const std::string& name) {
  std::string structInner;
  // The first struct at any depth is used, so a complete response works as well as a single value.
  // Text without a struct is searched directly.
  if (!InnerRaw(data, "<struct>", structInner)) structInner = data;
  const std::string low = Lower(structInner);
  TSpan span;
  // Going on at span.end skips members of structs nested in a value, so a field of an inner struct
  // is not mistaken for one of this struct.
  for (size_t from = 0; from < structInner.size() && FindElement(low, "member", from, structInner.size(), span);
       from = span.end) {
    const std::string member = structInner.substr(span.inner, span.innerEnd - span.inner);
    if (SameNoCaseA(ExtractXml(member, "<name>"), name)) {
      std::string v;
      return InnerRaw(member, "<value>", v) ? v : "";
    }
  }
  return "";
}

// Replaces value by the listed spelling, or by the id at the same index. Without a match it
// returns false but still sets value to the first entry; an empty list leaves it alone. With list
// P1, P2 and ids 10, 20, "p2" gives "20" and true, "P9" gives "10" and false. A caller that wants
// no fallback has to clear value itself.
bool CheckListValue(std::wstring& value, const TDAString& list, const TDAString* ids) {
  for (size_t i = 0; i < list.size(); ++i)
    if (SameNoCaseW(list[i], value)) {
      value = ids && i < ids->size() ? (*ids)[i] : list[i];
      return true;
    }
  if (!list.empty()) value = ids && !ids->empty() ? ids->front() : list.front();
  return false;
}

// The two lists are parallel: list1[i] belongs to list2[i], for example an area to its project.
// value1 has to match in an entry that belongs to value2.
bool CheckDoubleListValue(std::wstring& value1, const TDAString& list1, const TDAString* ids,
                          const std::wstring& value2, const TDAString& list2) {
  // Stopping at the shorter list keeps both indexes in range.
  const size_t n = std::min(list1.size(), list2.size());
  for (size_t i = 0; i < n; ++i)
    if (SameNoCaseW(list1[i], value1) && SameNoCaseW(list2[i], value2)) {
      value1 = ids && i < ids->size() ? (*ids)[i] : list1[i];
      return true;
    }
  // No match: value1 becomes the first entry that belongs to value2, yet the result is false. When
  // value2 has no entries, value1 keeps what the caller passed.
  for (size_t i = 0; i < n; ++i)
    if (SameNoCaseW(list2[i], value2)) {
      value1 = ids && i < ids->size() ? (*ids)[i] : list1[i];
      break;
    }
  return false;
}

// ---- FogBugz ----

bool TWinHttp::FogBugzCall(const std::string& command, const std::vector<std::pair<std::string, std::wstring>>& args,
                           std::string& reply, bool post) {
  std::string query = "cmd=" + command;
  for (const auto& a : args) query += "&" + a.first + "=" + PercentEscape(a.second, "");
  reply.clear();
  if (post) {
    // The logon goes in a request body over a secure connection, never in an address.
    if (!FSslFlags) {
      SetLastErrorStr(L"Tracker login refused without a secure connection");
      return false;
    }
    // Up to four attempts. Each one opens a new request, and another round follows only while
    // FRetrySend is set; the partial reply of a failed round is dropped first.
    for (int round = 0; round < 4; ++round) {
      if (!OpenRequest(FUrl + FScript, "POST") ||
          !AddHeaderData(L"Content-Type: application/x-www-form-urlencoded"))
        return false;
      if (SendRequest(query, 0) && ReceiveResponse(reply)) break;
      reply.clear();
      if (!FRetrySend) break;
    }
  } else {
    reply = Get(FUrl + FScript + "?" + query);
  }
  // FogBugz reports errors inside the reply, so a completed transfer can still be a failed call.
  // reply is emptied so that callers which ignore the result find no token or list in it.
  if (FindNoCaseA("<error", reply) > 0) {
    SetLastErrorStr(Utf8ToUtf16(ExtractXml(reply, "<error")));
    reply.clear();
    return false;
  }
  std::string inner;
  // From here on reply holds just the content of the response element, which is why the callers'
  // paths start below it. An empty response counts as failure.
  if (!InnerRaw(reply, "<response>", inner)) inner.clear();
  reply = inner;
  return !TrimTextA(reply).empty();
}

bool TWinHttp::InitFogBugz() {
  // The lists are loaded once per object. Later calls return the result of the first logon, also
  // when it failed, without contacting the server again.
  if (FServerOk) return FServerOk && FLogonOk;
  const std::string api = Get(FUrl + "/api.xml");
  const std::string minVersion = ExtractXml(api, "<minversion>");
  const std::string url = ExtractXml(api, "<url>");
  // The interface is refused when the server demands at least version 9 of its clients. This check
  // also guarantees that url is not empty, which the size() - 1 below needs.
  if (api.empty() || minVersion.empty() || url.empty() || std::atoi(minVersion.c_str()) >= 9) {
    if (FLastErrorStr.empty()) SetLastErrorStr(L"No usable FogBugz interface");
    return false;
  }
  FVersion = Utf8ToUtf16(ExtractXml(api, "<version>"));
  // The last character of the address is cut off: "api.asp?" becomes "/api.asp". FogBugzCall puts
  // in its own "?" for GET requests.
  FScript = "/" + url.substr(0, url.size() - 1);
  FServerOk = true;
  std::string r;
  // The result can be ignored: after a failure r is empty, so no token is found and FLogonOk
  // becomes false.
  FogBugzCall("logon", {{"email", FBugTrackerUser}, {"password", FBugTrackerPassword}}, r, true);
  const std::wstring token = Utf8ToUtf16(ExtractXml(r, "<token>"));
  FLogonOk = !token.empty();
  SetProgress(111);
  if (!FLogonOk) return false;
  // From here on a failing call just leaves its list empty; the function still returns true, and
  // the upload has to cope with empty lists.
  if (FogBugzCall("listProjects", {{"fWrite", L"1"}, {"token", token}}, r))
    FProjects = Wides(ExtractXmlList(r, "<projects>|<project>", "<sProject>"));
  SetProgress(222);
  if (!FProjects.empty() && FogBugzCall("listAreas", {{"fWrite", L"1"}, {"token", token}}, r)) {
    // Both lists come from the same reply, so FAreas[i] belongs to the project FAreaProjects[i].
    FAreas = Wides(ExtractXmlList(r, "<areas>|<area>", "<sArea>"));
    FAreaProjects = Wides(ExtractXmlList(r, "<areas>|<area>", "<sProject>"));
  }
  SetProgress(333);
  if (FogBugzCall("listCategories", {{"token", token}}, r))
    FCategories = Wides(ExtractXmlList(r, "<categories>|<category>", "<sCategory>"));
  SetProgress(444);
  if (FogBugzCall("listPriorities", {{"token", token}}, r))
    FPriorities = Wides(ExtractXmlList(r, "<priorities>|<priority>", "<sPriority>"));
  SetProgress(555);
  if (FogBugzCall("listPeople", {{"token", token}}, r))
    FUsers = Wides(ExtractXmlList(r, "<people>|<person>", "<sFullName>"));
  SetProgress(666);
  // The token is local to this function, so the session is closed here; the upload logs on again
  // for its own token.
  FogBugzCall("logoff", {{"token", token}}, r);
  SetProgress(888);
  return true;
}

bool TWinHttp::UploadBugToFogBugz(const std::wstring& title, const std::wstring& description,
                                  const std::wstring& project, const std::wstring& area, const std::wstring& assignTo,
                                  const std::wstring& version, const std::wstring& computer, const std::wstring& email,
                                  const std::wstring& crc, IFLFields* fields, const TDAString& attachFiles,
                                  const TDAString& attachSendAs, const TDAString&) {
  std::vector<HANDLE> handles;
  std::vector<uint64_t> sizes;
  int openCount = 0;
  // The attachments are opened before the server is contacted. From here on each way out has to
  // pass through CloseAttachmentFiles.
  if (!OpenAttachmentFiles(FPA.get(), FSettings, attachFiles, handles, sizes, openCount, false, false) ||
      !InitFogBugz()) {
    CloseAttachmentFiles(handles);
    return false;
  }
  std::string r;
  FogBugzCall("logon", {{"email", FBugTrackerUser}, {"password", FBugTrackerPassword}}, r, true);
  const std::wstring token = Utf8ToUtf16(ExtractXml(r, "<token>"));
  if (token.empty()) {
    CloseAttachmentFiles(handles);
    return false;
  }
  TDAString names(handles.size());
  // Form field names for the files that could be opened, numbered without gaps: if the second of
  // three failed, the names are "File1", "" and "File2".
  for (size_t i = 0, n = 0; i < handles.size(); ++i)
    if (handles[i] != INVALID_HANDLE_VALUE) names[i] = L"File" + Int32ToDecW(int32_t(++n));
  if (FPA) FPA->AreaDone();
  std::wstring p = project, a = area;
  // After a miss p holds the first project of the list. Clearing it, and the area with it, keeps
  // the report from naming a project nobody asked for.
  if (!CheckListValue(p, FProjects, nullptr)) {
    p.clear();
    a.clear();
  } else if (!CheckDoubleListValue(a, FAreas, nullptr, p, FAreaProjects)) {
    // An unknown area is replaced by the project's "not spam" area. If the project has none, the
    // area is cleared, because the failed check may have left the project's first area in it.
    a = L"not spam";
    if (!CheckDoubleListValue(a, FAreas, nullptr, p, FAreaProjects)) a.clear();
  }
  // The result is ignored on purpose of the fallback: without a "bug" category the first one is
  // taken, and with an empty list "bug" is sent as it is.
  std::wstring category = L"bug";
  CheckListValue(category, FCategories, nullptr);
  std::wstring user = assignTo;
  if (!CheckListValue(user, FUsers, nullptr)) user.clear();
  ZetPtr<IFLFields> list;
  // The values below go into a clone, so the caller's field list is not changed by them.
  if (fields) list = fields->Clone();
  if (!list) {
    auto fresh = NewFieldList();
    fresh->AcceptData();
    list = fresh;
  }
  const std::wstring sender = BareMailAddress(email);
  const std::pair<const wchar_t*, std::wstring> values[] = {
      {L"cmd", L"new"},         {L"token", token},          {L"sTitle", title},
      {L"sEvent", description}, {L"sProject", p},           {L"sArea", a},
      {L"sCategory", category}, {L"sPersonAssignedTo", user}, {L"sVersion", version},
      {L"sComputer", computer}, {L"sCustomerEmail", sender}, {L"ixMailbox", sender},
      {L"sScoutDescription", crc}, {L"nFileCount", openCount ? Int32ToDecW(openCount) : L""}};
  // Empty values are skipped, so a field of that name which came with the cloned list keeps its
  // content.
  for (const auto& v : values)
    if (!v.second.empty()) list->SetContent(v.first, v.second);
  std::string reply;
  // A finished transfer is not enough; the reply must also name the new case.
  const bool ok = InternalPost(FUrl + FScript, L"", handles, sizes, attachSendAs, names, list.get(), reply, false,
                               false) &&
                  FindNoCaseA("<case ixBug=", reply) > 0;
  if (!ok && FLastErrorStr.empty()) SetLastErrorStr(Utf8ToUtf16(ExtractXml(reply, "<error")));
  CloseAttachmentFiles(handles);
  FogBugzCall("logoff", {{"token", token}}, r);
  return ok;
}

// ---- BugZilla ----

bool TWinHttp::BugZillaCall(const std::string& method, bool withLogin, const std::string& members, std::string& reply,
                            HANDLE file, uint64_t fileSize) {
  reply.clear();
  if (withLogin && !FSslFlags) {
    SetLastErrorStr(L"Tracker login refused without a secure connection");
    return false;
  }
  // The call has a single struct parameter. members is inserted as it is, so it must consist of
  // complete, encoded member elements.
  std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><methodCall><methodName>" + method +
                     "</methodName><params><param><value><struct>";
  if (withLogin)
    head += "<member><name>Bugzilla_login</name><value><string>" + Text(FBugTrackerUser) +
            "</string></value></member><member><name>Bugzilla_password</name><value><string>" +
            Text(FBugTrackerPassword) + "</string></value></member>";
  head += members;
  std::string tail = "</struct></value></param></params></methodCall>";
  // The file is not held in memory: head ends inside the open base64 element and tail starts by
  // closing it, so that PostXmlCall can stream the encoded content between the two.
  if (file != INVALID_HANDLE_VALUE) {
    head += "<member><name>data</name><value><base64>";
    tail = "</base64></value></member>" + tail;
  }
  // Decides whether the answer counts as success. A fault response has no params element, so the
  // path fails and faultString becomes the error text. On success reply is the raw content of the
  // first value, without the envelope.
  return PostXmlCall(FUrl + FScript, head, tail, file, fileSize, [&](const std::string& raw) {
    std::string value;
    if (InnerRaw(raw, "<methodResponse>|<params>|<value>", value) && !TrimTextA(value).empty()) {
      reply = value;
      return true;
    }
    SetLastErrorStr(Utf8ToUtf16(MemberString(raw, "faultString")));
    return false;
  });
}

bool TWinHttp::PostXmlCall(const std::string& url, const std::string& head, const std::string& tail, HANDLE file,
                           uint64_t fileSize, const std::function<bool(const std::string&)>& accept) {
  // Base64 turns each started group of 3 bytes into 4 characters: 10 bytes give (10 + 2) / 3 * 4 =
  // 16. SendRequest is told the number of bytes that follow head, so this must equal what SendFile
  // writes in encoded form.
  const uint64_t streamed = file != INVALID_HANDLE_VALUE ? (fileSize + 2) / 3 * 4 : 0;
  // The progress state is remembered so that a repeated attempt starts from the same place instead
  // of counting the file twice.
  const int area = FPA ? FPA->GetCurrentArea() : 0;
  const int position = FPA ? FPA->GetPosition() : 0;
  std::string raw;
  for (int round = 0; round < 4; ++round) {
    if (FPA) {
      FPA->SetCurrentArea(area);
      FPA->SetPosition(position);
    }
    if (!OpenRequest(url, "POST") || !AddHeaderData(L"Content-Type: text/xml")) return false;
    bool ok = SendRequest(head, streamed + tail.size());
    if (ok && file != INVALID_HANDLE_VALUE) ok = SendFile(file, fileSize, true);
    // The order matters: head, file, tail, then the response. An answer that accept rejects is
    // treated like a failed transfer, and FRetrySend decides about another round.
    if (ok && SendData(tail) && ReceiveResponse(raw) && accept(raw)) return true;
    if (!FRetrySend) break;
  }
  return false;
}

bool TWinHttp::InitBugZilla() {
  if (FServerOk) return FServerOk && FLogonOk;
  // Must be set before the first call, because BugZillaCall builds its address from it.
  FScript = "/xmlrpc.cgi";
  std::string r;
  if (BugZillaCall("Bugzilla.version", false, "", r)) FVersion = Utf8ToUtf16(MemberString(r, "version"));
  FServerOk = !FVersion.empty();
  SetProgress(167);
  if (!FServerOk) return false;
  // The version query is repeated with the login to test the account without changing anything on
  // the server; with an empty user or password it is not even tried.
  FLogonOk = !FBugTrackerUser.empty() && !FBugTrackerPassword.empty() && BugZillaCall("Bugzilla.version", true, "", r);
  SetProgress(333);
  if (!FLogonOk) return false;
  std::string ids;
  // The content of the first reply's struct already has the form of call parameters, so it is
  // handed unchanged to Product.get, which returns the details of those products.
  if (BugZillaCall("Product.get_enterable_products", true, "", r) && InnerRaw(r, "<struct>", ids) &&
      BugZillaCall("Product.get", true, ids, r)) {
    for (const auto& product : ArrayValues(XmlRpcMember(r, "products"))) {
      const std::wstring name = Utf8ToUtf16(MemberString(product, "name"));
      FProjects.push_back(name);
      for (const auto& c : ArrayValues(XmlRpcMember(product, "components"))) {
        // Each component is stored together with its product's name, as are the versions below, so
        // that CheckDoubleListValue can look them up by product.
        FAreas.push_back(Utf8ToUtf16(MemberString(c, "name")));
        FAreaProjects.push_back(name);
      }
      for (const auto& v : ArrayValues(XmlRpcMember(product, "versions"))) {
        FVersions.push_back(Utf8ToUtf16(MemberString(v, "name")));
        FVersionProjects.push_back(name);
      }
    }
  }
  SetProgress(667);
  if (BugZillaCall("Bug.fields", true, "", r)) {
    // Collects the permitted values of a field. The second name is tried only when the first
    // yields nothing. The lambda reads r by reference, so no other call may overwrite r before the
    // last use.
    auto legal = [&](const char* field, const char* other) {
      TDAString values;
      for (int pass = 0; pass < 2 && values.empty(); ++pass)
        for (const auto& f : ArrayValues(XmlRpcMember(r, "fields")))
          if (MemberString(f, "name") == (pass ? other : field))
            for (const auto& v : ArrayValues(XmlRpcMember(f, "values")))
              values.push_back(Utf8ToUtf16(MemberString(v, "name")));
      return values;
    };
    FPriorities = legal("priority", "priority");
    FSeverities = legal("bug_severity", "severity");
    FOss = legal("op_sys", "op_sys");
    FPlatforms = legal("rep_platform", "platform");
  }
  SetProgress(833);
  return true;
}

bool TWinHttp::UploadBugToBugZilla(const std::wstring& title, const std::wstring& description,
                                   const std::wstring& project, const std::wstring& area,
                                   const std::wstring& assignTo, const std::wstring& version, const std::wstring& os,
                                   const std::wstring& crc, const TDAString& attachFiles,
                                   const TDAString& attachSendAs, const TDAString&) {
  std::vector<HANDLE> handles;
  std::vector<uint64_t> sizes;
  int openCount = 0;
  if (!OpenAttachmentFiles(FPA.get(), FSettings, attachFiles, handles, sizes, openCount, false, false) ||
      !InitBugZilla()) {
    CloseAttachmentFiles(handles);
    return false;
  }
  std::wstring product = project;
  // An unknown product is replaced by the first one of the list; the component and the version are
  // then chosen for that product.
  CheckListValue(product, FProjects, nullptr);
  std::wstring component = area, ver = version;
  // On a miss the second check, started with an empty name, picks the product's first component.
  // If the product has none, the name stays empty instead of keeping the unknown one. The version
  // is handled the same way.
  if (!CheckDoubleListValue(component, FAreas, nullptr, product, FAreaProjects)) {
    component.clear();
    CheckDoubleListValue(component, FAreas, nullptr, product, FAreaProjects);
  }
  if (!CheckDoubleListValue(ver, FVersions, nullptr, product, FVersionProjects)) {
    ver.clear();
    CheckDoubleListValue(ver, FVersions, nullptr, product, FVersionProjects);
  }
  std::wstring opSys = os;
  // An unknown system becomes "other", or the first listed one if "other" is missing too. With an
  // empty list "other" is sent.
  if (!CheckListValue(opSys, FOss, nullptr)) {
    opSys = L"other";
    CheckListValue(opSys, FOss, nullptr);
  }
  std::wstring priority = L"P2", severity = L"normal", platform = L"PC";
  CheckListValue(priority, FPriorities, nullptr);
  CheckListValue(severity, FSeverities, nullptr);
  CheckListValue(platform, FPlatforms, nullptr);
  // The alias is crc without blanks and commas: "12 AB, 3" becomes "12AB3".
  std::wstring alias;
  for (wchar_t c : crc)
    if (c != L' ' && c != L',') alias += c;
  const std::string members = Member("product", "string", Text(product)) +
                              Member("component", "string", Text(component)) +
                              Member("summary", "string", Text(title)) + Member("version", "string", Text(ver)) +
                              Member("description", "string", Text(description)) +
                              Member("op_sys", "string", Text(opSys)) + Member("alias", "string", Text(alias)) +
                              Member("priority", "string", Text(priority)) +
                              Member("severity", "string", Text(severity)) +
                              Member("platform", "string", Text(platform)) +
                              Member("assigned_to", "string", Text(assignTo));
  std::string r;
  std::string id;
  if (BugZillaCall("Bug.create", true, members, r)) {
    // XML-RPC has two names for the same integer type, int and i4, so both are tried.
    const std::string v = XmlRpcMember(r, "id");
    if (!InnerRaw(v, "<int>", id)) InnerRaw(v, "<i4>", id);
    id = TrimTextA(id);
  }
  bool ok = !id.empty();
  if (FPA) FPA->AreaDone();
  for (size_t i = 0; ok && i < handles.size(); ++i) {
    // Files that could not be opened and empty files are not sent and do not affect the result.
    if (handles[i] == INVALID_HANDLE_VALUE || sizes[i] == 0) continue;
    const std::wstring name = i < attachSendAs.size() ? attachSendAs[i] : L"";
    // exclude_fields asks the server not to send the file's data back in its reply. The data
    // member itself is added by BugZillaCall, because a file handle is passed.
    const std::string m = Member("exclude_fields", "string", "data", true) + Member("ids", "int", id, true) +
                          Member("file_name", "string", Text(name)) + Member("summary", "string", Text(name)) +
                          Member("content_type", "string", Text(MimeTypeOfFile(name)));
    // The first failed attachment ends the loop and makes the result false, although the bug has
    // been created by then.
    ok = BugZillaCall("Bug.add_attachment", true, m, r, handles[i], sizes[i]);
    if (FPA) FPA->AreaDone();
  }
  CloseAttachmentFiles(handles);
  return ok;
}

// ---- Mantis ----

namespace {

// Ends inside the open attribute value; whoever uses it adds the type name, the closing quote and
// the ">".
const char kXsd[] = " xsi:type=\"xsd:";

// Builds an element with its SOAP type. value is inserted as it is, so text has to be encoded by
// the caller.
std::string Typed(const std::string& tag, const std::string& type, const std::string& value) {
  return "<" + tag + kXsd + type + "\">" + value + "</" + tag + ">";
}

// Projects and their sub-projects ("parent/child") of a list of items.
void ReadMantisProjects(const std::string& items, const std::wstring& prefix, TDAString& names, TDAString& ids,
                        int depth) {
  // Limits the recursion on deeply nested replies; levels 0 to 8 are read.
  if (depth > 8) return;
  const std::string low = Lower(items);
  TSpan span;
  for (size_t from = 0; from < items.size() && FindElement(low, "item", from, items.size(), span); from = span.end) {
    const std::string item = items.substr(span.inner, span.innerEnd - span.inner);
    // The item's own values come before its sub-projects.
    TSpan subSpan;
    const bool hasSub = FindElement(Lower(item), "subprojects", 0, item.size(), subSpan);
    // Searching only the part in front of the sub-projects keeps a child's name or id from being
    // taken for a missing one of the parent.
    const std::string own = hasSub ? item.substr(0, subSpan.open) : item;
    const std::string sub = hasSub ? item.substr(subSpan.inner, subSpan.innerEnd - subSpan.inner) : "";
    const std::wstring name = prefix + Utf8ToUtf16(ExtractXml(own, "<name"));
    // names and ids grow together, so equal indexes belong to the same project. A project "App"
    // with the sub-project "Core" adds "App" and then "App/Core".
    names.push_back(name);
    ids.push_back(Utf8ToUtf16(ExtractXml(own, "<id")));
    if (!sub.empty()) ReadMantisProjects(sub, name + L"/", names, ids, depth + 1);
  }
}

// The (id, name) pairs of the items of a reply.
void ReadMantisItems(const std::string& reply, TDAString* names, TDAString* ids) {
  // Appends one entry per item to each list that is given, an empty one where the value is
  // missing, so names and ids filled by the same call stay parallel.
  std::string ret;
  if (!InnerRaw(reply, "<return", ret)) return;
  const std::string low = Lower(ret);
  TSpan span;
  for (size_t from = 0; from < ret.size() && FindElement(low, "item", from, ret.size(), span); from = span.end) {
    const std::string item = ret.substr(span.inner, span.innerEnd - span.inner);
    if (names) names->push_back(Utf8ToUtf16(ExtractXml(item, "<name")));
    if (ids) ids->push_back(Utf8ToUtf16(ExtractXml(item, "<id")));
  }
}

}  // namespace

bool TWinHttp::MantisCall(const std::string& method, bool withLogin, const std::string& elements,
                          const std::string& refs, std::string& reply, HANDLE file, uint64_t fileSize) {
  reply.clear();
  if (withLogin && !FSslFlags) {
    SetLastErrorStr(L"Tracker login refused without a secure connection");
    return false;
  }
  // Every prefix the body uses is declared, so that the message is well-formed XML.
  std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:ns2=\"ns2\"><SOAP-ENV:Body><ns1:" +
      method + " xmlns:ns1=\"ns1\">";
  if (withLogin)
    head += Typed("username", "string", Text(FBugTrackerUser)) + Typed("password", "string", Text(FBugTrackerPassword));
  head += elements;
  // refs lies behind the method element but still inside the body; it holds the elements that href
  // attributes in the call point to by id.
  std::string tail = "</ns1:" + method + ">" + refs + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  if (file != INVALID_HANDLE_VALUE) {
    head += "<content" + std::string(kXsd) + "base64Binary\">";
    tail = "</content>" + tail;
  }
  return PostXmlCall(FUrl + FScript + "/" + method, head, tail, file, fileSize, [&](const std::string& raw) {
    std::string ret;
    // Unlike BugZillaCall, this passes on the whole response, so callers look up the return
    // element themselves. A missing or empty one counts as failure, and faultstring supplies the
    // error text.
    if (InnerRaw(raw, "<return", ret) && !TrimTextA(ret).empty()) {
      reply = raw;
      return true;
    }
    SetLastErrorStr(Utf8ToUtf16(ExtractXml(raw, "<faultstring")));
    return false;
  });
}

bool TWinHttp::InitMantis() {
  if (FServerOk) return FServerOk && FLogonOk;
  FScript = "/api/soap/mantisconnect.php";
  std::string r;
  if (MantisCall("mc_version", false, "", "", r)) FVersion = Utf8ToUtf16(ExtractXml(r, "<return"));
  FServerOk = !FVersion.empty();
  SetProgress(50);
  if (!FServerOk) return false;
  // Fetching the projects also serves as the logon test. Its reply has to be read before the next
  // call, which overwrites r.
  FLogonOk = MantisCall("mc_projects_get_user_accessible", true, "", "", r);
  SetProgress(100);
  if (!FLogonOk) return false;
  std::string items;
  if (InnerRaw(r, "<return", items)) ReadMantisProjects(items, L"", FProjects, FProjectIds, 0);
  std::wstring developer;
  if (MantisCall("mc_enum_access_levels", true, "", "", r)) {
    TDAString names, ids;
    ReadMantisItems(r, &names, &ids);
    for (size_t i = 0; i < names.size() && i < ids.size(); ++i)
      if (SameNoCaseW(names[i], L"developer")) developer = ids[i];
  }
  SetProgress(150);
  const size_t count = FProjectIds.size();
  // The projects share the range from 150 to 850, with three steps each: two projects give steps
  // of 116.67, so the first one shows 266. The fraction is kept in a double to avoid drift, and
  // without projects the division is never reached.
  double progress = 150;
  for (size_t p = 0; p < count; ++p) {
    const std::string id = Typed("project_id", "integer", WideToAnsi(FProjectIds[p]));
    if (MantisCall("mc_project_get_categories", true, id, "", r)) {
      std::string ret;
      if (InnerRaw(r, "<return", ret))
        for (const auto& c : ExtractXmlList(ret, "<item")) {
          FAreas.push_back(Utf8ToUtf16(c));
          FAreaProjects.push_back(FProjects[p]);
        }
    }
    SetProgress(int(progress += 700.0 / count / 3));
    if (MantisCall("mc_project_get_versions", true, id, "", r)) {
      TDAString names;
      ReadMantisItems(r, &names, nullptr);
      for (const auto& n : names) {
        FVersions.push_back(n);
        FVersionProjects.push_back(FProjects[p]);
      }
    }
    SetProgress(int(progress += 700.0 / count / 3));
    // Restricts the user list to the developer level; if the server did not report such a level,
    // the parameter is left out.
    const std::string access = developer.empty() ? "" : Typed("access", "integer", WideToAnsi(developer));
    if (MantisCall("mc_project_get_users", true, id + access, "", r)) {
      TDAString names, ids;
      ReadMantisItems(r, &names, &ids);
      for (size_t i = 0; i < names.size() && i < ids.size(); ++i) {
        // Three parallel lists: name, id and project of a user. The same user appears again for
        // each further project.
        FUsers.push_back(names[i]);
        FUserIds.push_back(ids[i]);
        FUserProjects.push_back(FProjects[p]);
      }
    }
    SetProgress(int(progress += 700.0 / count / 3));
  }
  SetProgress(900);
  if (MantisCall("mc_enum_priorities", true, "", "", r)) ReadMantisItems(r, &FPriorities, &FPriorityIds);
  SetProgress(950);
  if (MantisCall("mc_enum_severities", true, "", "", r)) ReadMantisItems(r, &FSeverities, &FSeverityIds);
  return true;
}

bool TWinHttp::UploadBugToMantis(const std::wstring& title, const std::wstring& description,
                                 const std::wstring& project, const std::wstring& area, const std::wstring& assignTo,
                                 const std::wstring& version, const std::wstring& os, const std::wstring&,
                                 const TDAString& attachFiles, const TDAString& attachSendAs, const TDAString&) {
  std::vector<HANDLE> handles;
  std::vector<uint64_t> sizes;
  int openCount = 0;
  if (!OpenAttachmentFiles(FPA.get(), FSettings, attachFiles, handles, sizes, openCount, false, false) ||
      !InitMantis()) {
    CloseAttachmentFiles(handles);
    return false;
  }
  std::wstring descr;
  // These four characters are removed from the description rather than escaped; the title and the
  // other texts keep them in encoded form.
  for (wchar_t c : description)
    if (c != L'"' && c != L'&' && c != L'<' && c != L'>') descr += c;
  std::wstring ver = version;
  // A version the project does not have is dropped, because the failed check may have put the
  // project's first version in its place.
  if (!CheckDoubleListValue(ver, FVersions, nullptr, project, FVersionProjects)) ver.clear();
  std::wstring user = assignTo;
  // On a match user now holds the account id, not the name, as the handler element needs. priority
  // and severity are turned into ids below in the same way, and a miss clears them.
  if (!CheckDoubleListValue(user, FUsers, &FUserIds, project, FUserProjects)) user.clear();
  std::wstring priority = L"normal", severity = L"crash";
  if (!CheckListValue(priority, FPriorities, &FPriorityIds)) priority.clear();
  if (!CheckListValue(severity, FSeverities, &FSeverityIds)) severity.clear();
  std::wstring category = area;
  // The result is ignored here: an unknown category becomes the first one of the project.
  CheckDoubleListValue(category, FAreas, nullptr, project, FAreaProjects);
  std::wstring projectId = project;
  CheckListValue(projectId, FProjects, &FProjectIds);
  std::wstring osText = os;
  const int build = FindNoCaseW(L"build", osText);
  // build counts from 1, so build - 2 also cuts the blank in front of the word: in "Windows 10
  // build 5" it is 12 and 10 characters remain.
  if (build > 0) osText.resize(build > 1 ? build - 2 : 0);
  if (osText.size() > 31) osText.resize(31);
  // Each href here needs an element with the matching id further down. The optional ones, 3 to 5,
  // are written under the same conditions in both places, and a change to one side has to be made
  // on the other.
  std::string refs = "<ns2:IssueData id=\"1\" xsi:type=\"ns2:IssueData\"><project href=\"#2\"/>";
  if (!ver.empty()) refs += Typed("version", "string", Text(ver));
  if (!user.empty()) refs += "<handler href=\"#3\"/>";
  if (!priority.empty()) refs += "<priority href=\"#4\"/>";
  if (!severity.empty()) refs += "<severity href=\"#5\"/>";
  refs += Typed("summary", "string", Text(title)) + Typed("category", "string", Text(category)) +
          Typed("os", "string", Text(osText)) + Typed("description", "string", Text(descr)) + "</ns2:IssueData>";
  refs += "<ns2:project id=\"2\" xsi:type=\"ns2:ObjectRef\">" + Typed("id", "long", Text(projectId)) + "</ns2:project>";
  if (!user.empty())
    refs += "<ns2:handler id=\"3\" xsi:type=\"ns2:AccountData\">" + Typed("id", "long", Text(user)) + "</ns2:handler>";
  if (!priority.empty())
    refs += "<ns2:priority id=\"4\" xsi:type=\"ns2:ObjectRef\">" + Typed("id", "long", Text(priority)) +
            "</ns2:priority>";
  if (!severity.empty())
    refs += "<ns2:severity id=\"5\" xsi:type=\"ns2:ObjectRef\">" + Typed("id", "long", Text(severity)) +
            "</ns2:severity>";
  std::string r;
  std::string issue;
  // The call itself only refers to the issue element with id 1; the returned number is needed for
  // the attachments.
  if (MantisCall("mc_issue_add", true, "<issue href=\"#1\"/>", refs, r)) issue = ExtractXml(r, "<return");
  bool ok = !issue.empty();
  if (FPA) FPA->AreaDone();
  for (size_t i = 0; ok && i < handles.size(); ++i) {
    if (handles[i] == INVALID_HANDLE_VALUE || sizes[i] == 0) continue;
    const std::wstring name = i < attachSendAs.size() ? attachSendAs[i] : L"";
    // The content element is missing here because MantisCall adds it around the streamed file.
    const std::string e = Typed("issue_id", "long", Text(Utf8ToUtf16(issue))) + Typed("name", "string", Text(name)) +
                          Typed("file_type", "string", Text(MimeTypeOfFile(name)));
    ok = MantisCall("mc_issue_attachment_add", true, e, "", r, handles[i], sizes[i]);
    if (FPA) FPA->AreaDone();
  }
  CloseAttachmentFiles(handles);
  return ok;
}
