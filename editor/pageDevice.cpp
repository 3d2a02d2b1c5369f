// Device pages: a device's name and type (DeviceTab, with the restructuring a receiver needs),
// an identification's monitor name and driver path (IdTab), and for a receiver's identification
// the device connected to its output (OutputDeviceTab).
#include "treeFormPages.h"
#include "zetEdid.h"
#include "zetStrings.h"

namespace {

// Fills and writes the device pages, and moves settings between folders when a device becomes a
// receiver or stops being one. WriteDeviceTab compares the old and new type, calls
// TakeSettingsHome or MoveSettingsOut if just one of them is "receiver", then sets the type and
// has the tree rebuilt. The outputDevice string of an identification links a receiver to the
// device at its output; both of those functions and WriteIdTab change it. The EDID pages only
// display: one shows the raw bytes, the other the parsed rows.
struct TTypeRadio {
  const char* radio;
  const char* type;
  const wchar_t* caption;
};
// In the order the writer tests them.
constexpr TTypeRadio kTypes[] = {
    {"BeamerRadio", "beamer", L"digital projector"}, {"CrtBeamerRadio", "crtBeamer", L"CRT projector"},
    {"CrtRadio", "crt", L"CRT monitor / TV"},        {"FlatpanelRadio", "flatPanel", L"flat panel monitor / TV"},
    {"ReceiverRadio", "receiver", L"receiver / processor / switch"},
};

std::wstring Wide(const std::string& s) { return AnsiToWide(s); }

// Looks only at direct subfolders of the root. The result is null for a null root or when no
// subfolder has that id, so callers test it before adding a device.
ZetPtr<IFolder> DevicesFolder(IFolder* root) {
  for (int i = 0; root && i < root->FolderCount(); ++i)
    if (ZetPtr<IFolder> f = root->GetFolder(i); f && f->GetID() == "devices") return f;
  return nullptr;
}

// With ids true the list holds the identifications, with false everything else, which here means
// the display settings. It is a snapshot with its own references, so callers can delete folders
// from the parent while walking it without shifting indices.
std::vector<ZetPtr<IFolder>> Subfolders(IFolder* folder, bool ids) {
  std::vector<ZetPtr<IFolder>> list;
  for (int i = 0; i < folder->FolderCount(); ++i)
    if (ZetPtr<IFolder> f = folder->GetFolder(i); f && (f->Type_() == "id") == ids) list.push_back(f);
  return list;
}

// A new device of type "unknown" named after the receiver, added to the devices folder.
ZetPtr<IFolder> NewOutputDevice(IFolder* devices, IFolder* receiver) {
  std::string id;
  NewSettingsId(id);
  ZetPtr<IFolder> device;
  // The caption uses the receiver's current name; coming from WriteDeviceTab, that is already the
  // name just typed. Both callers check the result for null and then attach it with AddFolder.
  NewDeviceFolder(devices, id, "unknown", L"display connected to " + receiver->GetName(), device);
  return device;
}

// Folders taken out of the tree stay counted until the tree no longer points at them.
using TKeep = std::vector<ZetPtr<IFolder>>;

// A receiver becomes a display: it takes its display settings back from its output device.
void TakeSettingsHome(IFolder* root, IFolder* device, TKeep& keep) {
  ZetPtr<IFolder> output;
  bool conflict = false;
  for (const auto& id : Subfolders(device, true)) {
    auto link = FindStr(id.get(), "outputDevice");
    if (!link || link->GetValue().empty()) continue;
    auto candidate = ZetCast<IDevice>(root->FindFolder(link->GetValue(), true));
    // Only a device still typed "unknown", the type NewOutputDevice gives, can be absorbed. Once
    // it has been given a real type it stays a device of its own.
    if (!candidate || candidate->Type_() != "device" || candidate->GetDeviceType() != "unknown") continue;
    ZetPtr<IFolder> first = candidate->GetFolder(0);
    // A first subfolder of type "id" shows that the device has an identification of its own, so it
    // is more than this receiver's output and must not be dissolved.
    if (first && first->Type_() == "id") continue;
    // Several identifications may share one output: links to A and A absorb A. Links to A and B
    // are a conflict, so neither is absorbed and the template path below is taken.
    if (output && output.get() != candidate.get()) conflict = true;
    output = candidate;
  }
  if (conflict) output = nullptr;
  if (output) {
    for (const auto& sub : Subfolders(output.get(), false)) {
      // The reference is stored before DeleteFolder, since the tree still points at this folder
      // until it is rebuilt. The folder leaves its old parent before it joins the new one.
      keep.push_back(sub);
      output->DeleteFolder(sub->GetID());
      device->AddFolder(sub);
    }
    if (ZetPtr<IFolder> parent = output->Parent()) {
      keep.push_back(output);
      parent->DeleteFolder(output->GetID());
    }
    const std::wstring outputId = Wide(output->GetID());
    // The absorbed device is gone from the tree, so links that name it are emptied. The comparison
    // ignores case.
    for (const auto& id : Subfolders(device, true))
      if (auto link = FindStr(id.get(), "outputDevice"); link && SameNoCaseW(link->GetValue(), outputId))
        link->SetValue(L"");
    return;
  }
  ZetPtr<IFolder> parent = device->Parent();
  ZetPtr<IFolder> source;
  // Without a single output to absorb, the device gets its display folders from a temporary
  // device, whose subfolders are moved over.
  NewDeviceFolder(parent.get(), "template", "unknown", L"template", source);
  if (!source) return;
  for (const auto& sub : Subfolders(source.get(), false)) {
    source->DeleteFolder(sub->GetID());
    device->AddFolder(sub);
  }
  for (const auto& id : Subfolders(device, true)) {
    auto link = FindStr(id.get(), "outputDevice");
    if (!link || link->GetValue().empty()) continue;
    if (ZetPtr<IFolder> named = root->FindFolder(link->GetValue(), true)) {
      // Needs the subfolders added above as its target. The first linked device that can be found
      // supplies the values and stays where it is; later links are ignored.
      MergeSettings(named.get(), device);
      break;
    }
  }
}

// A display becomes a receiver: its display settings move to a new device at its output.
void MoveSettingsOut(IFolder* root, IFolder* device, TKeep& keep) {
  ZetPtr<IFolder> devices = DevicesFolder(root);
  ZetPtr<IFolder> created;
  for (const auto& id : Subfolders(device, true)) {
    auto link = FindStr(id.get(), "outputDevice");
    if (!link) continue;
    // A link that resolves is kept. Only an empty one, or one whose device can't be found, is
    // pointed at a new device.
    if (!link->GetValue().empty() && root->FindFolder(link->GetValue(), true)) continue;
    // Created at most once per call: if two of three identifications lack a usable link, both end
    // up pointing at the same new device.
    if (!created && devices) {
      created = NewOutputDevice(devices.get(), device);
      // Returning here skips the removal below, so the device keeps its display settings when no
      // new device could be made.
      if (!created) return;
      // Has to run before the last loop, which removes the very subfolders that are copied here.
      MergeSettings(device, created.get());
      devices->AddFolder(created);
    }
    if (created) link->SetValue(Wide(created->GetID()));
  }
  // Also runs when existing links all resolved and nothing was created, because a receiver keeps
  // only its identifications.
  for (const auto& sub : Subfolders(device, false)) {
    keep.push_back(sub);
    device->DeleteFolder(sub->GetID());
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// DeviceTab

void BuildDeviceTab(TFRaveloSettings& f, TabSheet& page) {
  AddLabel(f, &page, "DeviceNameLabel", L"device name:", 16, 15);
  auto* name = f.Add<Edit>(ControlArgs{"DeviceNameEdit", L"", 110, 12, 240, 21, &page});
  name->OnChange = [&f](Control& s) { f.AnyChange(&s); };
  auto* group = AddGroup(f, &page, "DeviceTypeGroup", L"device type", 16, 46, 334, 164);
  int y = 22;
  for (const TTypeRadio& t : kTypes) {
    // The five table rows land at y = 22, 44, 66, 88 and 110, which leaves 132 for the unknown
    // radio added after the loop.
    AddRadio(f, group, t.radio, t.caption, 14, y, 300);
    y += 22;
  }
  AddRadio(f, group, "UnknownRadio", L"unknown", 14, y, 300);
  auto* create = f.Add<Button>(ControlArgs{"ActivateProfilesButton2", L"create profile group", 16, 222, 160, 23, &page});
  create->OnClick = [&f](Control& s) { f.ActivateProfilesButtonClick(&s); };
}

void LoadDeviceTab(TFRaveloSettings& f, IFolder* folder) {
  // One profileable direct subfolder is enough to enable the button, and the loop stops at the
  // first.
  bool any = false;
  for (int i = 0; i < folder->FolderCount() && !any; ++i)
    if (ZetPtr<IFolder> sub = folder->GetFolder(i)) any = sub->Profileable();
  f.Ctl<Button>("ActivateProfilesButton2").SetEnabled(any);
  f.Ctl<Edit>("DeviceNameEdit").SetText(folder->GetName());
  auto* device = dynamic_cast<IDevice*>(folder);
  const std::string type = device ? device->GetDeviceType() : std::string();
  // Remains the choice for a type that is not in the table and for a folder that is not an
  // IDevice.
  const char* radio = "UnknownRadio";
  for (const TTypeRadio& t : kTypes)
    if (type == t.type) radio = t.radio;
  f.Ctl<RadioButton>(radio).SetChecked(true);
  auto& unknown = f.Ctl<RadioButton>("UnknownRadio");
  // Unknown can be shown but not chosen: as soon as another type is selected, this radio is
  // disabled.
  unknown.SetEnabled(unknown.Checked());
}

void WriteDeviceTab(TFRaveloSettings& f, IFolder* folder) {
  auto* device = dynamic_cast<IDevice*>(folder);
  if (!device) return;
  const std::wstring name = f.Ctl<Edit>("DeviceNameEdit").Text();
  folder->SetName(name);
  f.ShowRenamedFolder(name);
  std::string type = "unknown";
  for (const TTypeRadio& t : kTypes)
    if (f.Ctl<RadioButton>(t.radio).Checked()) {
      type = t.type;
      break;
    }
  auto& unknown = f.Ctl<RadioButton>("UnknownRadio");
  unknown.SetEnabled(unknown.Checked());
  const std::string old = device->GetDeviceType();
  // Lives in this function rather than in the two helpers so that removed folders outlast the
  // RebuildTree call at the end.
  TKeep keep;
  // Only a change of the receiver role moves settings: "crt" to "flatPanel" moves nothing, "crt"
  // to "receiver" moves them out, "receiver" to "beamer" brings them back.
  if ((old == "receiver") != (type == "receiver")) {
    if (old == "receiver")
      TakeSettingsHome(f.FSettings.get(), folder, keep);
    else
      MoveSettingsOut(f.FSettings.get(), folder, keep);
  }
  // Only a new type changes the tree (the node's picture, settings moved in or out); a key in
  // the name relabels the node alone.
  if (old == type) return;
  // Set before the rebuild, so that the new tree sees the new type.
  device->SetDeviceType(type);
  f.RebuildTree(false, {});
}

// ---------------------------------------------------------------------------------------------
// IdTab and OutputDeviceTab

void BuildIdTab(TFRaveloSettings& f, TabSheet& page) {
  AddLabel(f, &page, "MonitorNameLabel", L"monitor name:", 16, 15);
  f.Add<Edit>(ControlArgs{"MonitorNameEdit", L"", 110, 12, 360, 21, &page, cfReadOnly});
  AddLabel(f, &page, "DeviceIdLabel", L"device id:", 16, 45);
  f.Add<Edit>(ControlArgs{"DeviceIdEdit", L"", 110, 42, 360, 21, &page, cfReadOnly});
}

void BuildOutputDeviceTab(TFRaveloSettings& f, TabSheet& page) {
  AddLabel(f, &page, "OutputDeviceLabel", L"which display device is connected to the output of this receiver?", 16, 15);
  // Owner-drawn because the items hold device ids or the word "new"; the draw handler turns them
  // into names and pictures, while WriteIdTab stores the raw item text.
  auto* combo = f.Add<ComboBox>(ControlArgs{"OutputDeviceCombo", L"", 16, 40, 300, 22, &page, cfOwnerDraw});
  combo->ItemHeight = 20;
  combo->OnDrawItem = [&f](Control&, int index, HDC dc, const RECT& rect, UINT) {
    f.OutputDeviceComboDrawItem(index, dc, rect);
  };
  combo->OnChange = [&f](Control& s) { f.AnyChange(&s); };
}

void LoadIdTab(TFRaveloSettings& f, IFolder* folder) {
  f.Ctl<Edit>("MonitorNameEdit").SetText(FindStr(folder, "monitorName") ? FindStr(folder, "monitorName")->GetValue() : L"");
  f.Ctl<Edit>("DeviceIdEdit").SetText(FindStr(folder, "deviceId") ? FindStr(folder, "deviceId")->GetValue() : L"");
}

void LoadOutputDeviceTab(TFRaveloSettings& f, IFolder* folder) { f.FillOutputDeviceCombo(folder); }

void WriteIdTab(TFRaveloSettings& f, IFolder* folder) {
  TabSheet* page = f.Page("OutputDeviceTab");
  auto* combo = f.Find<ComboBox>("OutputDeviceCombo");
  auto link = FindStr(folder, "outputDevice");
  // Nothing is stored when the output page is hidden, nothing is selected or the folder has no
  // outputDevice value. The monitor name and device id are read-only fields, so they are not
  // written at all.
  if (!page || !page->TabVisible() || !combo || combo->ItemIndex() < 0 || !link) return;
  const std::wstring chosen = combo->Item(combo->ItemIndex());
  // An unchanged choice ends here, which also spares the tree rebuild below.
  if (chosen == link->GetValue()) return;
  if (chosen == L"new") {
    ZetPtr<IFolder> devices = DevicesFolder(f.FSettings.get());
    ZetPtr<IFolder> receiver = folder->Parent();
    if (!devices || !receiver) return;
    ZetPtr<IFolder> created = NewOutputDevice(devices.get(), receiver.get());
    if (!created) return;
    // The device joins the devices folder before its id is stored and the tree rebuilt, so the
    // link can be resolved from then on.
    devices->AddFolder(created);
    link->SetValue(Wide(created->GetID()));
  } else {
    link->SetValue(chosen);
  }
  f.RebuildTree(false, {});
}

void TFRaveloSettings::OutputDeviceComboDrawItem(int index, HDC dc, const RECT& rect) {
  auto& combo = Ctl<ComboBox>("OutputDeviceCombo");
  // A system colour brush belongs to Windows and must not be deleted here.
  HBRUSH brush = GetSysColorBrush(COLOR_WINDOW);
  FillRect(dc, &rect, brush);
  // An index below zero means there is no item to draw; the cleared background is all that is
  // needed.
  if (index < 0) return;
  SetBkMode(dc, TRANSPARENT);
  const std::wstring text = combo.Item(index);
  if (text == L"new") {
    const std::wstring caption = L"--- new device ---";
    TextOutW(dc, rect.left + 16, rect.top + 2, caption.c_str(), static_cast<int>(caption.size()));
    return;
  }
  // The item text is an id. If no device is found for it, the id itself is drawn, so a dangling
  // link remains visible.
  ZetPtr<IFolder> device = FSettings->FindFolder(text, true);
  if (device && device->Type_() == "device") {
    int image = -1, selected = -1;
    GetDeviceImageIndex(device.get(), image, selected);
    if (image >= 0) ImageList_Draw(ImageList24, image, dc, rect.left + 1, rect.top + 1, ILD_TRANSPARENT);
    const std::wstring& name = device->GetName();
    TextOutW(dc, rect.left + 20, rect.top + 2, name.c_str(), static_cast<int>(name.size()));
  } else {
    const std::wstring caption = L"device id " + text;
    TextOutW(dc, rect.left + 20, rect.top + 2, caption.c_str(), static_cast<int>(caption.size()));
  }
}

// ---------------------------------------------------------------------------------------------
// EdidTab and Edid2Tab

// The raw EDID: 16 upper-case hexadecimal bytes per line, an empty line between 128-byte blocks.
std::wstring EdidHexText(const std::string& edid) {
  static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring text;
  for (size_t i = 0; i < edid.size(); ++i) {
    // The 128 test comes first because 128 is also a multiple of 16: byte 16 starts a new line,
    // byte 128 starts one after an empty line, byte 17 gets only a space.
    if (i > 0) text += i % 128 == 0 ? L"\r\n\r\n" : i % 16 == 0 ? L"\r\n" : L" ";
    // Made unsigned so that bytes from 0x80 up can't give a negative table index. 0xA5 gives index
    // 10, then 5, and so "A5".
    const auto b = static_cast<unsigned char>(edid[i]);
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

void BuildEdidTab(TFRaveloSettings& f, TabSheet& page) {
  auto* list = f.Add<ListView>(ControlArgs{"EdidListView", L"", 16, 12, 463, 340, &page});
  list->AddColumn(L"caption", 160);
  list->AddColumn(L"value", 280);
}

void BuildEdid2Tab(TFRaveloSettings& f, TabSheet& page) {
  auto* memo = f.Add<Memo>(ControlArgs{"EdidMemo", L"", 16, 12, 463, 340, &page, cfReadOnly});
  ShowScrollBar(memo->Handle(), SB_VERT, TRUE);
}

namespace {

// Items present, each written as ", " + name and shown without the first ", ".
std::wstring JoinPresent(std::initializer_list<std::pair<bool, const wchar_t*>> items) {
  std::wstring text;
  for (const auto& [present, name] : items)
    if (present) text += std::wstring(L", ") + name;
  // The empty case is handled apart because substr(2) throws on an empty string.
  return text.empty() ? text : text.substr(2);
}

std::wstring CtaModeText(int32_t vic) {
  // The range is tested before the table is indexed. A number out of range, or a row with zero
  // width, is shown as a plain "VIC n".
  if (vic < 1 || vic > kMaxCtaVic || CtaTimingTable[vic].width == 0) return L"VIC " + Int32ToDecW(vic);
  const TCtaTimingRow& r = CtaTimingTable[vic];
  // A row of 1920, 1080, interlaced and 60 reads "1920x1080i60".
  return Int32ToDecW(r.width) + L"x" + Int32ToDecW(r.height) + (r.interlaced ? L"i" : L"p") + Int32ToDecW(r.refresh);
}

// The list view's rows (caption, value) for an EDID of a device of the given type.
std::vector<std::pair<std::wstring, std::wstring>> EdidRows(const std::string& edid, const std::string& deviceType) {
  std::vector<std::pair<std::wstring, std::wstring>> rows;
  TParsedEdid e;
  ParseEdid(edid, e);
  // An EDID that doesn't parse as valid gives no rows, so the list stays empty.
  if (!e.valid) return rows;
  auto add = [&rows](const wchar_t* caption, const std::wstring& value) { rows.emplace_back(caption, value); };
  auto addText = [&add](const wchar_t* caption, const std::string& value) {
    if (!value.empty()) add(caption, AnsiToWide(value));
  };
  // Zero and negative values count as not given, and their row is left out.
  auto addNumber = [&add](const wchar_t* caption, int32_t value, const wchar_t* unit) {
    if (value > 0) add(caption, Int32ToDecW(value) + unit);
  };
  const std::wstring unknown = L"(unknown)";
  // An absent feature may be called "none" only if the EDID is complete; otherwise the missing
  // part could still list it, so the row says unknown.
  const std::wstring none = e.complete ? L"none" : unknown;

  add(L"edid version", Int32ToDecW(e.majorVersion) + L"." + Int32ToDecW(e.minorVersion));
  add(L"manufacturer id", AnsiToWide(e.manufacturerId));
  addText(L"manufacturer name", std::string(PnpVendorName(e.manufacturerId)));
  add(L"product code", AnsiToWide(e.productCode));
  addText(L"product name", e.productName);
  addText(L"serial number", e.serialNumber);
  addText(L"date of manufacture", e.dateOfManufacture);
  addText(L"model year", e.modelYear);
  std::wstring resolution = unknown;
  if (e.resolution.width > 0 && e.resolution.height > 0)
    resolution = Int32ToDecW(e.resolution.width) + L"x" + Int32ToDecW(e.resolution.height) +
                 (e.complete ? L"" : L" (maybe?)");
  // Picture tubes have no fixed pixel grid, so for the two CRT types the value is called preferred
  // instead of native.
  add(deviceType == "crt" || deviceType == "crtBeamer" ? L"preferred resolution" : L"native resolution", resolution);
  addNumber(L"max horizontal rate", e.maxHorzRate, L" kHz");
  addNumber(L"max vertical rate", e.maxVertRate, L" Hz");
  addNumber(L"max pixel clock", e.maxPixelClock, L" MHz");
  add(L"bitdepths", e.complete ? L"8bit" + std::wstring(e.rgbDeepColor10 ? L", 10bit" : L"") +
                                     (e.rgbDeepColor12 ? L", 12bit" : L"") + (e.rgbDeepColor16 ? L", 16bit" : L"")
                               : unknown);
  const std::wstring formats = JoinPresent({{!e.framePackedModes.empty(), L"frame packed"},
                                            {!e.fieldAltModes.empty(), L"field alternativepacked"},
                                            {!e.lineAltModes.empty(), L"line alternative"},
                                            {!e.sideBySideHalfModes.empty(), L"side-by-side (half)"},
                                            {!e.lDepthModes.empty(), L"L + depth"},
                                            {!e.lDepthGraphicsModes.empty(), L"L + depth + graphics + graphics-mode"},
                                            {!e.topAndBottomModes.empty(), L"top-and-bottom"},
                                            {!e.sideBySideFullModes.empty(), L"side-by-side (full)"}});
  add(L"3d formats", formats.empty() ? none : formats);
  if (!e.framePackedModes.empty()) {
    std::wstring modes;
    // Shows at most twelve modes: with 12 the list is whole, with 13 the first 12 are followed by
    // "[...]".
    for (size_t i = 0; i < e.framePackedModes.size() && i < 12; ++i)
      modes += (i ? L", " : L"") + CtaModeText(e.framePackedModes[i]);
    if (e.framePackedModes.size() >= 13) modes += L", [...]";
    add(L"3d modes", modes);
  }
  const std::wstring gamuts = JoinPresent({{e.rgbBt2020, L"bt.2020 (rgb)"},
                                           {e.yccBt2020, L"bt.2020 (ycbcr)"},
                                           {e.cYccBt2020, L"bt.2020 (constant ycbcr)"},
                                           {e.dciP3, L"dci-p3"}});
  add(L"wide gamuts", gamuts.empty() ? none : gamuts);
  const std::wstring hdr = JoinPresent({{e.hdrGamma, L"gamma"}, {e.hdrPq, L"st-2084"}, {e.hdrHlg, L"hlg"}});
  add(L"hdr formats", hdr.empty() ? none : hdr);
  // Luminance and metadata rows only appear when at least one HDR format was found.
  if (!hdr.empty()) {
    addNumber(L"desired min luminance", e.desiredMinLum, L"");
    addNumber(L"desired max luminance", e.desiredMaxLum, L"");
    addNumber(L"desired max avg luminance", e.desiredMaxAvgLum, L"");
    add(L"dynamic metadata", e.dynamicMetadata ? L"supported" : L"not supported");
  }
  return rows;
}

}  // namespace

void LoadEdid2Tab(TFRaveloSettings& f, IFolder* folder) {
  auto edid = ZetCast<IBinaryValue>(folder->FindValue("edid", false));
  f.Ctl<Memo>("EdidMemo").SetText(edid ? EdidHexText(edid->GetValue()) : L"");
}

void LoadEdidTab(TFRaveloSettings& f, IFolder* folder) {
  auto edid = ZetCast<IBinaryValue>(folder->FindValue("edid", false));
  auto& list = f.Ctl<ListView>("EdidListView");
  // Cleared even when the folder has no EDID, so that rows of the previously shown device don't
  // remain.
  list.Clear();
  if (edid) {
    // The EDID belongs to the identification, but the device type is stored on its parent. An
    // empty type selects the "native resolution" caption.
    ZetPtr<IFolder> parent = folder->Parent();
    auto* device = dynamic_cast<IDevice*>(parent.get());
    for (const auto& [caption, value] : EdidRows(edid->GetValue(), device ? device->GetDeviceType() : std::string()))
      list.SetSubItem(list.AddItem(caption), 1, value);
  }
  // Long lists (3D modes, gamuts) are shown whole: the value column grows and the list scrolls.
  HWND view = list.Handle();
  RECT client{};
  GetClientRect(view, &client);
  const int fill = client.right - static_cast<int>(SendMessageW(view, LVM_GETCOLUMNWIDTH, 0, 0));
  // Fits the value column to its longest text first, then widens it if space is left. With 460
  // pixels of client width and a caption column of 160, a fitted width of 200 becomes 300, while
  // 500 stays and makes the list scroll.
  SendMessageW(view, LVM_SETCOLUMNWIDTH, 1, LVSCW_AUTOSIZE);
  if (SendMessageW(view, LVM_GETCOLUMNWIDTH, 1, 0) < fill) SendMessageW(view, LVM_SETCOLUMNWIDTH, 1, fill);
}
