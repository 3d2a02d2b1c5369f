// Pages that only say something: the devices list, and the pages for folders that this editor
// cannot show.
#include "treeFormPages.h"

namespace {

// Puts one word-wrapped label on the page, in a box 450 wide and 80 high at (16, 16). The five
// builders below share it, so a new position or size moves the text on all of their pages. The box
// ends at y = 96, which leaves the space below it free for the button that the devices page adds
// at y = 340.
void InfoPage(TFRaveloSettings& f, TabSheet& page, const char* name, const wchar_t* text) {
  AddLabel(f, &page, name, text, 16, 16, 450, 80, cfWordWrap);
}

}  // namespace

void BuildDevicesTab(TFRaveloSettings& f, TabSheet& page) {
  InfoPage(f, page, "DevicesInfoLabel",
           L"This folder lists every display device that Ravelo knows about.\r\n\r\n"
           L"Select a device on the left to edit its properties and its display specific settings.");
  auto* add = f.Add<Button>(ControlArgs{"NewDeviceButton", L"add new device", 16, 340, 120, 23, &page});
  // The handler keeps a reference to the form, not a copy, so the form has to outlive the button
  // it is attached to.
  add->OnClick = [&f](Control& s) { f.NewDeviceButtonClick(&s); };
}

void BuildUnknownTab(TFRaveloSettings& f, TabSheet& page) {
  InfoPage(f, page, "UnknownInfoLabel",
           L"This settings folder needs a settings page which this version of the settings editor "
           L"doesn't have.\r\n\r\nPlease update to a newer version to edit these settings.");
}

void BuildTooOldTab(TFRaveloSettings& f, TabSheet& page) {
  InfoPage(f, page, "TooOldInfoLabel",
           L"These settings are newer than this version of the settings editor.\r\n\r\n"
           L"Please update to a newer version to edit these settings.");
}

void BuildNotBuiltTab(TFRaveloSettings& f, TabSheet& page) {
  InfoPage(f, page, "NotBuiltInfoLabel",
           L"This version of the settings editor cannot show these settings yet.\r\n\r\n"
           L"They keep their values and are saved unchanged.");
}

void BuildFolderTab(TFRaveloSettings& f, TabSheet& page) {
  InfoPage(f, page, "FolderInfoLabel",
           L"This folder has no settings of its own.\r\n\r\nPlease select one of its subfolders on the left.");
}
