// Prompts: message boxes, input boxes, open and save dialogs and opening a web address go
// through one replaceable interface, so that tests answer them and read their exact texts.
// Prompts() is the Windows implementation unless a test installed ScriptedPrompts.
#pragma once
#include <windows.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct FileDialogArgs {
  std::wstring title;
  std::wstring filter;      // pairs separated by "|": "3DLUT files|*.3dlut|All files|*.*"
  std::wstring defaultExt;  // without the dot
  std::wstring initialDir;
  std::wstring fileName;    // proposed name
  bool overwritePrompt = true;  // save: ask before replacing a file
};

class IPrompts {
 public:
  virtual ~IPrompts() = default;
  // flags are the MB_* flags; returns the IDOK... answer.
  virtual int Message(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) = 0;
  // value holds the proposal and, on true, the answer.
  virtual bool Input(HWND owner, const std::wstring& caption, const std::wstring& prompt, std::wstring& value) = 0;
  virtual bool OpenFile(HWND owner, const FileDialogArgs& args, std::wstring& path) = 0;
  virtual bool SaveFile(HWND owner, const FileDialogArgs& args, std::wstring& path) = 0;
  // Opens a web address with the shell's default handler.
  virtual bool OpenUrl(HWND owner, const std::wstring& url) = 0;
};

IPrompts& Prompts();
// Installs p (nullptr: the Windows implementation) and returns the one it replaces.
IPrompts* SetPrompts(IPrompts* p);

// A message box without owner opens below topmost windows (a settings dialog, Patternix) yet
// takes the keyboard; these flags bring it up above them and in front.
constexpr UINT kUnownedBoxFlags = MB_TOPMOST | MB_SETFOREGROUND;

// 8-bit convenience for the many callers with ANSI texts.
int MessagePrompt(HWND owner, const std::string& text, const std::string& caption, UINT flags);

class WindowsPrompts : public IPrompts {
 public:
  int Message(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) override;
  bool Input(HWND owner, const std::wstring& caption, const std::wstring& prompt, std::wstring& value) override;
  bool OpenFile(HWND owner, const FileDialogArgs& args, std::wstring& path) override;
  bool SaveFile(HWND owner, const FileDialogArgs& args, std::wstring& path) override;
  bool OpenUrl(HWND owner, const std::wstring& url) override;
};

// For tests: installs itself while it lives, records every prompt and answers from a script.
// Unscripted message boxes answer with their default button (what Enter would choose),
// unscripted input and file dialogs are cancelled, OpenUrl succeeds.
class ScriptedPrompts : public IPrompts {
 public:
  enum class Kind { Message, Input, OpenFile, SaveFile, OpenUrl };
  struct Record {
    Kind kind;
    std::wstring caption;  // message and input: caption; file dialogs: title
    std::wstring text;     // message: text; input: prompt; file: proposed name; url
    UINT flags = 0;
    std::wstring answer;   // input or file answer given
    int result = 0;        // message: the answer; others: 1 for OK, 0 for cancel
    HWND owner = nullptr;
  };

  ScriptedPrompts();
  ~ScriptedPrompts() override;
  void AnswerMessage(int id);
  void AnswerInput(bool ok, const std::wstring& value = {});
  void AnswerFile(bool ok, const std::wstring& path = {});
  std::vector<Record> Log() const;
  size_t Count() const;
  Record Last() const;  // an empty record when nothing was asked
  void Clear();

  int Message(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) override;
  bool Input(HWND owner, const std::wstring& caption, const std::wstring& prompt, std::wstring& value) override;
  bool OpenFile(HWND owner, const FileDialogArgs& args, std::wstring& path) override;
  bool SaveFile(HWND owner, const FileDialogArgs& args, std::wstring& path) override;
  bool OpenUrl(HWND owner, const std::wstring& url) override;

  // The button Enter chooses in a message box of these flags.
  static int DefaultAnswer(UINT flags);

 private:
  struct Answer {
    Kind kind;
    bool ok;
    int id;
    std::wstring value;
  };
  bool Take(Kind kind, Answer& a);
  bool File(Kind kind, const FileDialogArgs& args, std::wstring& path);
  mutable std::mutex lock_;
  std::deque<Answer> script_;
  std::vector<Record> log_;
  IPrompts* previous_;
};
