/*
 * Keeps ordered name/content pairs and ordered file attachments in memory, each list behind its
 * own reentrant section. A change edits the vector inside the section and ends in Modified, which
 * writes the whole list as one text into the settings object; the field list then also tells its
 * owner. Public methods call each other while they hold the section, so it has to stay reentrant.
 * A caller that needs several calls to see one state holds Lock across them.
 */
#include "flLists.h"

#include <windows.h>

#include <vector>

#include "flBase.h"
#include "flSettings.h"
#include "zetStrings.h"

namespace {

// A reentrant section that the lists take around every read or change of their items; a
// fault guard leaves it when a fault lands past it.
class TSection {
 public:
  TSection() { InitializeCriticalSection(&cs_); }
  ~TSection() { DeleteCriticalSection(&cs_); }
  void Enter() {
    // Noted only once the section is held: a note made before the wait could have a landing leave
    // a section this thread never got.
    EnterCriticalSection(&cs_);
    NoteHeld(&cs_, [](void* cs) { LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(cs)); });
  }
  void Leave() {
    // The note goes first, or a fault between the two steps would have the section left twice.
    NoteReleased(&cs_);
    LeaveCriticalSection(&cs_);
  }

 private:
  CRITICAL_SECTION cs_;
};

// Holds the section for a scope, so the early returns below and a throw leave it too.
class TSectionLock {
 public:
  explicit TSectionLock(TSection& s) : s_(s) { s_.Enter(); }
  ~TSectionLock() { s_.Leave(); }

 private:
  TSection& s_;
};

// Grows to 16 entries when empty, else to one and a half times the count.
template <class T>
void Grow(std::vector<T>& v) {
  // Only a full vector grows, so the capacity runs 16, 24, 36.
  if (v.size() < v.capacity()) return;
  v.reserve(v.empty() ? 16 : v.size() + v.size() / 2);
}

std::wstring Trimmed(const std::wstring& s) { return TrimTextW(s); }

class TIFLFields final : public IFLFieldsEx {
 public:
  // The owner's update stays open while the list is locked: a landing ends it too.
  void Lock() override {
    // Only Lock opens the owner's update; the single calls below take just the section.
    if (TFLFieldsOwner* p = excParent_) {
      p->BeginUpdate();
      NoteHeld(p, [](void* owner) { static_cast<TFLFieldsOwner*>(owner)->EndUpdate(); });
    }
    section_.Enter();
  }
  void Unlock() override {
    // Reverse order of Lock: the owner's EndUpdate runs after this hold on the section is gone.
    section_.Leave();
    if (TFLFieldsOwner* p = excParent_) {
      // Withdrawn before EndUpdate, so that a fault inside it does not end the same update a
      // second time.
      NoteReleased(p);
      p->EndUpdate();
    }
  }
  int GetItemCount() override {
    TSectionLock l(section_);
    return static_cast<int>(items_.size());
  }
  std::wstring GetItem(int index) override {
    TSectionLock l(section_);
    return InRange(index) ? items_[index].name : std::wstring();
  }
  void SetItem(int index, const std::wstring& value) override {
    TSectionLock l(section_);
    // The comparison is exact, so a new spelling of the same name counts as a change.
    if (!InRange(index) || items_[index].name == value) return;
    items_[index].name = value;
    Modified();
  }
  int FindItem(const std::wstring& item) override {
    TSectionLock l(section_);
    for (size_t i = 0; i < items_.size(); ++i)
      if (SameNoCaseW(items_[i].name, item)) return static_cast<int>(i);
    return -1;
  }
  std::wstring GetContent(const std::wstring& item) override {
    TSectionLock l(section_);
    // FindItem enters the section again; the outer hold keeps the index valid until the content is
    // read.
    const int i = FindItem(item);
    return i < 0 ? std::wstring() : items_[i].content;
  }
  void SetContent(const std::wstring& item, const std::wstring& value) override {
    // Until AcceptData even an empty value, which otherwise deletes the item, is ignored.
    if (!acceptData_) return;
    const std::wstring v = Trimmed(value);
    // Empty content is never stored: setting it removes the entry.
    if (v.empty()) {
      Delete(item);
      return;
    }
    TSectionLock l(section_);
    const int i = FindItem(item);
    if (i >= 0) {
      // The caller's spelling of the name replaces the stored one, so only an equal name and
      // content leave nothing to do.
      if (items_[i].content == v && items_[i].name == item) return;
      items_[i].name = item;
      items_[i].content = v;
    } else if (addIndex_ >= 1) {
      // The add place may lie past the end, hence the cap. With place 1 in A, B a new X gives A,
      // X, B and place 2; a new Y then gives A, X, Y, B.
      InsertAt(std::min<int>(addIndex_, static_cast<int>(items_.size())), item, v);
      ++addIndex_;  // the next new name lands behind this one
    } else {
      Grow(items_);
      items_.push_back({item, v});
    }
    Modified();
  }
  // A known name is overwritten, not added twice.
  void Add(const std::wstring& item, const std::wstring& content) override { SetContent(item, content); }
  void Insert(int index, const std::wstring& item, const std::wstring& content) override {
    const std::wstring v = Trimmed(content);
    if (v.empty() || !acceptData_) return;
    TSectionLock l(section_);
    index = std::max(0, std::min(index, static_cast<int>(items_.size())));
    const int old = FindItem(item);
    if (old >= 0) {
      if (old == index && items_[old].content == v) return;
      RemoveAt(old);
      // Taking out an earlier entry moves the target down by one: in A, B, C, inserting A at 3
      // removes index 0 and puts it at 2, giving B, C, A.
      if (old < index) --index;
    }
    InsertAt(index, item, v);
    if (addIndex_ > 0 && addIndex_ >= index) ++addIndex_;
    Modified();
  }
  void Delete(int index) override {
    TSectionLock l(section_);
    if (!InRange(index)) return;
    RemoveAt(index);
    // Keeps the add place at the same neighbours: with place 3, deleting index 1 makes it 2.
    if (addIndex_ > 0 && index < addIndex_) --addIndex_;
    Modified();
  }
  void Delete(const std::wstring& item) override {
    TSectionLock l(section_);
    const int i = FindItem(item);
    if (i >= 0) Delete(i);
  }
  ZetPtr<IFLFields> Clone() override {
    ZetPtr<IFLFieldsEx> copy = NewFieldList();
    // A new list refuses content until this call, so the copy would stay empty without it. It has
    // no parents, so filling it reports nothing.
    copy->AcceptData();
    TSectionLock l(section_);
    for (const TPair& p : items_) copy->Add(p.name, p.content);
    return copy;
  }
  void ClearExcParent() override { excParent_ = nullptr; }
  void ClearMesParent() override { mesParent_ = nullptr; }
  void SetAddIndex(int addIndex) override {
    TSectionLock l(section_);
    addIndex_ = addIndex;
  }
  void AcceptData() override { acceptData_ = true; }
  void SetExcParent(TFLFieldsOwner* parent) override { excParent_ = parent; }
  void SetMesParent(TIFLSettings* parent) override { mesParent_ = parent; }

 private:
  struct TPair {
    std::wstring name, content;
  };
  bool InRange(int index) const { return index >= 0 && index < static_cast<int>(items_.size()); }
  void InsertAt(int index, const std::wstring& item, const std::wstring& content) {
    Grow(items_);
    items_.insert(items_.begin() + index, TPair{item, content});
  }
  void RemoveAt(int index) { items_.erase(items_.begin() + index); }
  // Runs with the section held, the calls to both parents included. Two pairs give "a=1|b=2", an
  // empty list gives an empty text.
  void Modified() {
    if (TIFLSettings* s = mesParent_) {
      std::wstring text;
      for (const TPair& p : items_) text += L"|" + p.name + L"=" + p.content;
      if (!text.empty()) text.erase(0, 1);
      s->SetPropStr("AddFields", text);
    }
    if (TFLFieldsOwner* p = excParent_) p->FieldsModified();
  }

  // Plain pointers the list does not own; null means nobody is told.
  TFLFieldsOwner* excParent_ = nullptr;
  TIFLSettings* mesParent_ = nullptr;
  std::vector<TPair> items_;
  // Where the next new name goes; 0 or less appends at the end.
  int addIndex_ = 0;
  bool acceptData_ = false;
  TSection section_;
};

class TIFLAttachments final : public IFLAttachmentsEx {
 public:
  void Lock() override { section_.Enter(); }
  void Unlock() override { section_.Leave(); }
  int GetItemCount() override {
    TSectionLock l(section_);
    return static_cast<int>(items_.size());
  }
  bool GetItem(int index, std::wstring& originalFile, std::wstring& sendAsFileName, std::wstring& zipFile,
               std::wstring& fieldName) override {
    TSectionLock l(section_);
    // On false the output strings keep what they held.
    if (index < 0 || index >= static_cast<int>(items_.size())) return false;
    const TItem& i = items_[index];
    originalFile = i.originalFile;
    sendAsFileName = i.sendAs;
    zipFile = i.zipFile;
    fieldName = i.fieldName;
    return true;
  }
  void Add(const std::wstring& originalFile, const std::wstring& sendAsFileName, const std::wstring& zipFile,
           const std::wstring& fieldName) override {
    if (originalFile.empty()) return;
    TItem item{originalFile, sendAsFileName, zipFile, fieldName};
    // The order matters, as the field name is derived from the send name: "app.old.txt" gives
    // "app.old", cut at the last dot.
    if (item.sendAs.empty()) item.sendAs = NamePartW(originalFile);
    if (item.fieldName.empty()) {
      const size_t dot = item.sendAs.rfind(L'.');
      item.fieldName = dot == std::wstring::npos ? item.sendAs : item.sendAs.substr(0, dot);
    }
    TSectionLock l(section_);
    Grow(items_);
    items_.push_back(std::move(item));
    Modified();
  }
  // Removes the first match only; Add does not look for duplicates, so a file added twice needs
  // two calls.
  bool Delete(const std::wstring& originalFile) override {
    TSectionLock l(section_);
    for (size_t i = 0; i < items_.size(); ++i) {
      if (!SameNoCaseW(items_[i].originalFile, originalFile)) continue;
      items_.erase(items_.begin() + static_cast<ptrdiff_t>(i));
      Modified();
      return true;
    }
    return false;
  }
  void Clear() override {
    TSectionLock l(section_);
    // An empty list returns here and leaves the settings untouched.
    if (items_.empty()) return;
    items_.clear();
    Modified();
  }
  ZetPtr<IFLAttachments> Clone() override {
    ZetPtr<IFLAttachments> copy = NewAttachmentList();
    TSectionLock l(section_);
    for (const TItem& i : items_) copy->Add(i.originalFile, i.sendAs, i.zipFile, i.fieldName);
    return copy;
  }
  void ClearParent() override { parent_ = nullptr; }
  void SetParent(TIFLSettings* parent) override { parent_ = parent; }

 private:
  struct TItem {
    std::wstring originalFile, sendAs, zipFile, fieldName;
  };
  void Modified() {
    TIFLSettings* s = parent_;
    if (!s) return;
    std::wstring text;
    // An empty part keeps its separator, so each entry has four parts: a.txt sent as a.txt without
    // a zip file and with field a gives "a.txt>a.txt>>a".
    for (const TItem& i : items_)
      text += L"|" + i.originalFile + L">" + i.sendAs + L">" + i.zipFile + L">" + i.fieldName;
    if (!text.empty()) text.erase(0, 1);
    s->SetPropStr("AddAttachs", text);
  }

  TIFLSettings* parent_ = nullptr;
  std::vector<TItem> items_;
  TSection section_;
};

}  // namespace

ZetPtr<IFLFieldsEx> NewFieldList() { return ZetPtr<IFLFieldsEx>(new TIFLFields()); }
// Takes entries at once; there is no AcceptData step here.
ZetPtr<IFLAttachments> NewAttachmentList() { return ZetPtr<IFLAttachments>(new TIFLAttachments()); }
