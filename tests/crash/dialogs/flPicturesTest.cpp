#include <windows.h>
#include <gtest/gtest.h>

#include <string>

// The crash dialogs and the progress alerts draw their pictures straight from the program's
// resources: a 40-byte header and 32-bit pixels, nothing else. A picture of another size is
// not drawn at all, so each program must carry every one of them in exactly that form.
TEST(FlPictures, EveryProgramCarriesTheDialogAndProgressPictures) {
  struct Picture {
    const wchar_t* name;
    int side;
  };
  const Picture pictures[] = {{L"fliSend", 16},     {L"fliSave", 16},     {L"fliPrint", 16},
                              {L"fliShow", 16},     {L"fliContinue", 16}, {L"fliRestart", 16},
                              {L"fliClose", 16},    {L"fliCantContinue", 16}, {L"fliBig", 32},
                              {L"FLISEND32", 32},   {L"FLIPLWAIT", 32}};
  for (const wchar_t* program : {L"Theatrix.exe", L"Patternix.exe", L"Rangeset.exe"}) {
    HMODULE image = LoadLibraryExW(program, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    for (const Picture& p : pictures) {
      SCOPED_TRACE(std::wstring(program) + L" " + p.name);
      HRSRC info = FindResourceW(image, p.name, MAKEINTRESOURCEW(2));  // RT_BITMAP
      ASSERT_NE(info, nullptr);
      ASSERT_EQ(SizeofResource(image, info), 40u + p.side * p.side * 4u);
      const auto* header = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(image, info)));
      EXPECT_EQ(header->biWidth, p.side);
      EXPECT_EQ(header->biBitCount, 32);
    }
    FreeLibrary(image);
  }
}
