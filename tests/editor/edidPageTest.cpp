// The EDID page of an "edid" identification: the decoded rows of the list view for real EDIDs
// against what Debian's edid-decode says about the same bytes (tests/display's edidDecodeFacts.py
// wrote them into bin/edidFacts), and the raw bytes of the companion page.
#include "editorFixture.h"
#include "edidFacts.h"
#include "testSupport.h"
#include "zetStrings.h"

using namespace edidfacts;

namespace {

using Rows = std::vector<std::pair<std::wstring, std::wstring>>;

// Every caption the page knows, in the order it shows them.
const wchar_t* const kOrder[] = {L"edid version",        L"manufacturer id",       L"manufacturer name",
                                 L"product code",        L"product name",          L"serial number",
                                 L"date of manufacture", L"model year",            L"preferred resolution",
                                 L"native resolution",   L"max horizontal rate",   L"max vertical rate",
                                 L"max pixel clock",     L"bitdepths",             L"3d formats",
                                 L"3d modes",            L"wide gamuts",           L"hdr formats",
                                 L"desired min luminance", L"desired max luminance", L"desired max avg luminance",
                                 L"dynamic metadata"};

std::wstring W(const std::string& s) { return AnsiToWide(s); }

// A list of items joined with ", ", or the text for none.
std::wstring Joined(const std::vector<std::wstring>& items, const std::wstring& none) {
  std::wstring text;
  for (const std::wstring& i : items) text += (text.empty() ? L"" : L", ") + i;
  return text.empty() ? none : text;
}

class EdidPageTest : public EditorTest {
 protected:
  // A device of the given type with one "edid" identification holding the bytes; the page's rows.
  Rows RowsFor(const std::string& edid, const char* deviceType, std::wstring* memo = nullptr,
               const wchar_t* picture = nullptr) {
    ZetPtr<IFolder> devices = root->FindFolder(L"devices", false);
    const std::string deviceId = "edidDev" + std::to_string(++serial_);
    ZetPtr<IFolder> device, id;
    NewDeviceFolder(devices.get(), deviceId, deviceType, L"EDID device", device);
    NewIdFolder(deviceId + "id", "edid", L"identification", id);
    EXPECT_TRUE(device && id);
    if (!device || !id) return {};
    ZetCast<IBinaryValue>(id->FindValue("edid", false))->SetValue(edid);
    device->AddFolder(id);
    devices->AddFolder(device);
    TFRaveloSettings* d = Open();
    EXPECT_TRUE(d && Select(d, id.get()));
    if (!d) return {};
    EXPECT_EQ(ShownPage(d), "EdidTab");
    auto& list = d->Ctl<ListView>("EdidListView");
    Rows rows;
    for (int i = 0; i < list.Count(); ++i) rows.emplace_back(list.ItemText(i, 0), list.ItemText(i, 1));
    if (memo) *memo = d->Ctl<Memo>("EdidMemo").Text();
    if (picture) EXPECT_FALSE(testsupport::SaveWindowPng(d->Handle(), picture).empty());
    d->Close();
    Application::ProcessMessages();
    return rows;
  }
  int serial_ = 0;
};

std::wstring Row(const Rows& rows, const wchar_t* caption) {
  for (const auto& [c, v] : rows)
    if (c == caption) return v;
  return L"<none>";
}

}  // namespace

TEST_F(EdidPageTest, RowsAgreeWithEdidDecode) {
  struct Case {
    const char* sample;
    size_t cut;  // 0: the whole file
    const char* deviceType;
    const wchar_t* resolutionCaption;
    const wchar_t* resolution;  // as edid-decode shows the mode
    const wchar_t* picture = nullptr;
  } cases[] = {
      // An HDR and 3D television: no native detailed mode, the first VIC 93 is 3840x2160.
      {"sony-kd55xd-hdmi", 0, "flatPanel", L"native resolution", L"3840x2160", L"settingsEdid"},
      // No extension block: DTD 1 is the preferred timing of this CRT-typed device.
      {"dell-e178wfp-vga", 0, "crt", L"preferred resolution", L"1440x900"},
      // The television's base block alone: the announced extension is missing, so DTD 1 is a guess
      // and nothing that lives in the extension is known.
      {"sony-kd55xd-hdmi", 128, "beamer", L"native resolution", L"1920x1080 (maybe?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sample) + " cut " + std::to_string(c.cut));
    const Sample* s = FindSample(c.sample);
    ASSERT_TRUE(s) << "edidDecodeFacts.py has not run";
    const Facts& f = s->facts;
    const std::string bytes = c.cut ? s->bytes.substr(0, c.cut) : s->bytes;
    const bool complete = static_cast<unsigned char>(bytes[126]) == 0 || bytes.size() > 128;
    const Rows rows = RowsFor(bytes, c.deviceType, nullptr, c.picture);
    ASSERT_FALSE(rows.empty());

    // The captions come in the page's order, each once.
    size_t at = 0;
    for (const auto& [caption, value] : rows) {
      size_t i = at;
      while (i < std::size(kOrder) && caption != kOrder[i]) ++i;
      ASSERT_LT(i, std::size(kOrder)) << WideToAnsi(caption) << " out of order";
      at = i + 1;
    }

    EXPECT_EQ(Row(rows, L"edid version"), W(Get(f, "version")));
    EXPECT_EQ(Row(rows, L"manufacturer id"), W(Get(f, "vendor")));
    EXPECT_EQ(Row(rows, L"manufacturer name"), Get(f, "vendor") == "SNY" ? L"Sony" : L"Dell");
    EXPECT_EQ(Row(rows, L"product code"), W(UpperHex(Get(f, "product"))));
    EXPECT_EQ(Row(rows, L"product name"), W(Get(f, "name")));
    if (Has(f, "serialtext"))
      EXPECT_EQ(Row(rows, L"serial number"), W(Get(f, "serialtext")));
    else
      EXPECT_EQ(Row(rows, L"serial number"), W(UpperHex(Get(f, "serialnum"))));
    EXPECT_EQ(Row(rows, L"date of manufacture"), W(Get(f, "made")));
    EXPECT_EQ(Row(rows, L"model year"), L"<none>");
    EXPECT_EQ(Row(rows, c.resolutionCaption), c.resolution);
    EXPECT_EQ(Row(rows, L"max vertical rate"), W(Get(f, "maxvert")) + L" Hz");
    EXPECT_EQ(Row(rows, L"max horizontal rate"), W(Get(f, "maxhorz")) + L" kHz");
    // The largest of the range limits' clock and the HDMI blocks' clocks (the latter need the extension).
    int clock = std::stoi(Get(f, "dotclock"));
    for (const char* key : {"tmds", "tmdsrate"})
      if (c.cut == 0 && Has(f, key)) clock = std::max(clock, std::stoi(Get(f, key)));
    EXPECT_EQ(Row(rows, L"max pixel clock"), Int32ToDecW(clock) + L" MHz");

    const std::wstring unknown = L"(unknown)", none = complete ? L"none" : unknown;
    if (!complete) {
      for (const wchar_t* caption : {L"bitdepths", L"3d formats", L"wide gamuts", L"hdr formats"})
        EXPECT_EQ(Row(rows, caption), unknown) << WideToAnsi(caption);
      EXPECT_EQ(Row(rows, L"3d modes"), L"<none>");
      continue;
    }
    const std::string dc = Get(f, "dc");
    std::wstring depths = L"8bit";
    for (const auto& [bits, text] : {std::pair{"30", L", 10bit"}, {"36", L", 12bit"}, {"48", L", 16bit"}})
      if (ListHas(dc, bits)) depths += text;
    EXPECT_EQ(Row(rows, L"bitdepths"), depths);

    std::vector<std::wstring> formats;
    for (const auto& [key, text] : {std::pair{"3d_fp", L"frame packed"}, {"3d_fa", L"field alternativepacked"},
                                    {"3d_la", L"line alternative"}, {"3d_sbshalf", L"side-by-side (half)"},
                                    {"3d_ld", L"L + depth"}, {"3d_ldg", L"L + depth + graphics + graphics-mode"},
                                    {"3d_tb", L"top-and-bottom"}, {"3d_sbsfull", L"side-by-side (full)"}})
      if (Has(f, key)) formats.push_back(text);
    EXPECT_EQ(Row(rows, L"3d formats"), Joined(formats, none));
    // Every frame-packed mode edid-decode lists shows, named as edid-decode names it.
    const std::wstring modes = Row(rows, L"3d modes");
    EXPECT_EQ(modes == L"<none>", !Has(f, "3d_fp"));
    for (const std::string& vic : Items(Get(f, "3d_fp")))
      EXPECT_NE(modes.find(W(Get(f, "mode" + vic))), std::wstring::npos) << vic << " in " << WideToAnsi(modes);

    const std::string col = Get(f, "colorimetry");
    std::vector<std::wstring> gamuts;
    for (const auto& [key, text] : {std::pair{"BT2020RGB", L"bt.2020 (rgb)"}, {"BT2020YCC", L"bt.2020 (ycbcr)"},
                                    {"BT2020cYCC", L"bt.2020 (constant ycbcr)"}, {"DCI-P3", L"dci-p3"}})
      if (ListHas(col, key)) gamuts.push_back(text);
    EXPECT_EQ(Row(rows, L"wide gamuts"), Joined(gamuts, none));

    const std::string hdr = Get(f, "hdr");
    std::vector<std::wstring> hdrs;
    for (const auto& [key, text] : {std::pair{"gamma", L"gamma"}, {"pq", L"st-2084"}, {"hlg", L"hlg"}})
      if (ListHas(hdr, key)) hdrs.push_back(text);
    EXPECT_EQ(Row(rows, L"hdr formats"), Joined(hdrs, none));
    const bool anyHdr = !hdrs.empty();
    EXPECT_EQ(Row(rows, L"dynamic metadata"),
              !anyHdr ? L"<none>" : Has(f, "dynamic") ? L"supported" : L"not supported");
    for (const auto& [key, caption] : {std::pair{"minlum", L"desired min luminance"}, {"maxlum", L"desired max luminance"},
                                       {"avglum", L"desired max avg luminance"}})
      if (!anyHdr || !Has(f, key) || std::stod(Get(f, key)) < 1)
        EXPECT_EQ(Row(rows, caption), L"<none>") << key;
      else
        EXPECT_EQ(Row(rows, caption), Int32ToDecW(static_cast<int32_t>(std::stod(Get(f, key))))) << key;
  }
}

TEST_F(EdidPageTest, ThreeDModesStopAfterTwelve) {
  // HDMI 3D with every one of 16 listed modes frame-packing capable (3D_Structure_ALL, mask all ones).
  std::vector<uint8_t> blocks = {0x50};  // video data block of 16 VICs
  const uint8_t vics[16] = {16, 31, 4, 19, 5, 20, 32, 33, 34, 1, 2, 3, 17, 18, 60, 61};
  blocks.insert(blocks.end(), vics, vics + 16);
  // HDMI block: OUI, address, flags, max TMDS, latency flags (HDMI video present),
  // 3D present with 3D_Multi_present = 2 (structure and mask), lengths, structure (frame packing), mask.
  const std::vector<uint8_t> hdmi = {0x03, 0x0C, 0x00, 0x10, 0x00, 0x00, 0x3C, 0x20,
                                     0xC0, 0x04, 0x00, 0x01, 0xFF, 0xFF};
  blocks.push_back(static_cast<uint8_t>(0x60 | hdmi.size()));
  blocks.insert(blocks.end(), hdmi.begin(), hdmi.end());
  std::string edid;
  {
    const Sample* s = FindSample("dell-e178wfp-vga");
    ASSERT_TRUE(s);
    edid = s->bytes.substr(0, 128);
  }
  edid[126] = 1;
  std::string ext(128, '\0');
  ext[0] = 0x02;
  ext[1] = 0x03;
  ext[2] = static_cast<char>(4 + blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) ext[4 + i] = static_cast<char>(blocks[i]);
  edid += ext;
  std::wstring memo;
  const Rows rows = RowsFor(edid, "flatPanel", &memo);
  const std::wstring modes = Row(rows, L"3d modes");
  EXPECT_EQ(modes.substr(modes.size() - 7), L", [...]") << WideToAnsi(modes);
  size_t shown = 1;
  for (size_t i = modes.find(L", "); i != std::wstring::npos; i = modes.find(L", ", i + 1)) ++shown;
  EXPECT_EQ(shown, 13u) << "twelve modes and the mark";
  EXPECT_NE(modes.find(L"1920x1080p60"), std::wstring::npos);
  // The raw page: 16 bytes a line, an empty line between the two blocks.
  std::vector<std::wstring> lines;
  for (size_t start = 0;;) {
    const size_t end = memo.find(L"\r\n", start);
    lines.push_back(memo.substr(start, end - start));
    if (end == std::wstring::npos) break;
    start = end + 2;
  }
  ASSERT_EQ(lines.size(), 17u) << WideToAnsi(memo);
  EXPECT_EQ(lines[0], L"00 FF FF FF FF FF FF 00 10 AC 16 D0 48 4C 46 34");
  EXPECT_TRUE(lines[8].empty());
  EXPECT_EQ(lines[9].substr(0, 6), L"02 03 ");
  EXPECT_EQ(lines[16].size(), 16u * 3 - 1);
}

TEST_F(EdidPageTest, NoRowsForBytesThatAreNoEdid) {
  EXPECT_TRUE(RowsFor(std::string(128, '\x11'), "flatPanel").empty());
  EXPECT_TRUE(RowsFor("", "flatPanel").empty());
}
