// A settings tree with every kind in it: the default tree, displays with both identification
// types, a receiver, profile groups at the root level and in a device, a PC, a renderer-version
// folder and a value of a kind this program does not know.
#pragma once
#include <string>

#include "settingsClasses.h"
#include "settingsRecord.h"

namespace settingsFixture {

// Starts from CreateDefaultSettings and adds devices, identifications and profile groups through
// the folder interfaces, then two folders parsed from text and one value imported from a binary
// record. AddDevice and AddId attach the folder they create and return it, so FullTree goes on
// filling it in place. AllBytes yields each byte value once, zero included, as content for a
// binary value.
inline std::string AllBytes() {
  std::string s(256, '\0');
  for (int i = 0; i < 256; ++i) s[size_t(i)] = char(i);
  return s;
}

inline ZetPtr<IFolder> AddDevice(const ZetPtr<IFolder>& devices, const std::string& type,
                                 const std::wstring& name) {
  ZetPtr<IFolder> device;
  NewDeviceFolder(devices.get(), "", type, name, device);
  devices->AddFolder(device);
  return device;
}

// The type decides which values the caller can fill afterwards: FullTree sets edid on an "edid"
// folder, but monitorName and deviceId on an "id" folder.
inline ZetPtr<IFolder> AddId(const ZetPtr<IFolder>& device, const std::string& id,
                             const std::string& type, bool active, bool renderTarget) {
  ZetPtr<IFolder> f;
  NewIdFolder(id, type, L"", f);
  auto idf = ZetCast<IIDFolder>(f);
  idf->SetActive(active);
  idf->SetRenderTarget(renderTarget);
  device->AddFolder(f);
  return f;
}

inline ZetPtr<IFolder> FullTree() {
  ZetPtr<IFolder> root;
  CreateDefaultSettings(root);
  ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);

  // The square brackets in the name also delimit folders in the settings text parsed below, and
  // the umlaut lies outside ASCII.
  ZetPtr<IFolder> tv = AddDevice(devices, "unknown", L"Fernseher \u00fcber 65\" [OLED]");
  ZetPtr<IFolder> edid = AddId(tv, "E1", "edid", true, true);
  ZetCast<IBinaryValue>(edid->FindValue("edid", false))->SetValue(AllBytes());
  ZetPtr<IFolder> byName = AddId(tv, "I1", "id", false, false);
  ZetCast<IStringValue>(byName->FindValue("monitorName", false))->SetValue(L"Monitor \u20ac\u4e2d");
  ZetCast<IStringValue>(byName->FindValue("deviceId", false))->SetValue(L"MONITOR\\ABC1234");
  tv->CreateProfileGroup({"properties", "hdr"}, L"", L"Day");
  // hdrNits is not a value of the device folder itself, so the search has to descend into the
  // subfolders.
  ZetCast<IIntegerValue>(tv->FindValue("hdrNits", true))->SetValue(400);

  ZetPtr<IFolder> beamer = AddDevice(devices, "beamer", L"Projector");
  AddId(beamer, "E2", "edid", false, false);

  ZetPtr<IFolder> receiver = AddDevice(devices, "receiver", L"AV receiver");
  // This identification ties the receiver to the television: outputDevice receives the id of tv,
  // read back with GetID because AddDevice passes an empty one.
  ZetPtr<IFolder> rid = AddId(receiver, "R1", "id", true, false);
  ZetCast<IStringValue>(rid->FindValue("outputDevice", false))->SetValue(std::wstring(
      tv->GetID().begin(), tv->GetID().end()));

  ZetPtr<IFolder> processing = root->FindFolder(L"processing", false);
  ZetPtr<IProfileRoot> group =
      processing->CreateProfileGroup({"deinterlacing", "zoomControl"}, L"Movies", L"Film");
  ZetPtr<IProfile> video = group->AddProfile(L"Video");
  ZetCast<IBooleanValue>(video->FindValue("activeProfile", false))->SetValue(true);
  ZetCast<IStringValue>(video->FindValue("contentType", true))->SetValue(L"video");
  ZetCast<IStringValue>(group->FindValue("autoselectRules", false))
      ->SetValue(L"if (srcWidth > 1920) \"Video\" else \"Film\"");
  ZetPtr<IFolder> scaling = root->FindFolder(L"scalingParent", false);
  scaling->CreateProfileGroup({"lumaUp", "chromaUp", "missing"}, L"", L"Only");

  ZetPtr<IFolder> extra;
  // Set back to 1 before the second text, so that both are parsed from the same start.
  int position = 1;
  ParseSettingsText(L"extra",
                    L"[pc\\pc1\\Wohnzimmer \u00e4\\PcTab\\1\\1\\help\\192.168.0.2\\HTPC \u00f6]"
                    L"<integer\\n\\a number\\help\\-5\\\\7\\-5>[/pc]",
                    position, extra, root.get());
  position = 1;
  // The number needs 64 bits: its magnitude is about 1.2 * 10^12, while a 32-bit integer ends near
  // 2.1 * 10^9.
  ParseSettingsText(L"extra", L"[zet\\zet1\\renderer\\\\0\\0\\help\\-1234567890123][/folder]",
                    position, extra, root.get());

  // a value kind from a newer renderer, kept as read
  TSettingsWriter props;
  props.UStr(L"shown");
  props.Int32(7);
  // The explicit length 3 keeps the zero byte and the one after it; built from the bare literal,
  // the string would end after its first byte.
  props.AStr(std::string("\xff\x00\x01", 3));
  TSettingsWriter rec;
  rec.AStr("colour");
  rec.AStr("futureValue");
  rec.AStr("a future value \xe9");
  rec.UStr(L"help");
  rec.AStr("reserved bytes");
  // The three properties go in as one nested string, so the record can carry them as a single
  // field.
  rec.AStr(props.buf);
  AsFolder(root.get())->AddValue(ImportValue(rec.buf));
  return root;
}

}  // namespace settingsFixture
