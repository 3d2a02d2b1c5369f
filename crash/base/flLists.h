// Field lists (ordered name/content pairs) and attachment lists of the crash library. Both write
// themselves back into their owning settings object whenever they change.
#pragma once
#include <string>

#include "zetRef.h"

class TIFLSettings;

// What a field list tells the exception object that owns it.
class TFLFieldsOwner {
 public:
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual void FieldsModified() = 0;

 protected:
  ~TFLFieldsOwner() = default;
};

class IFLFields : public IZetRef {
 public:
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual int GetItemCount() = 0;
  virtual std::wstring GetItem(int index) = 0;
  virtual void SetItem(int index, const std::wstring& value) = 0;
  virtual int FindItem(const std::wstring& item) = 0;
  virtual std::wstring GetContent(const std::wstring& item) = 0;
  virtual void SetContent(const std::wstring& item, const std::wstring& value) = 0;
  virtual void Add(const std::wstring& item, const std::wstring& content) = 0;
  virtual void Insert(int index, const std::wstring& item, const std::wstring& content) = 0;
  virtual void Delete(int index) = 0;
  virtual void Delete(const std::wstring& item) = 0;
  virtual ZetPtr<IFLFields> Clone() = 0;
};

class IFLFieldsEx : public IFLFields {
 public:
  virtual void ClearExcParent() = 0;
  virtual void ClearMesParent() = 0;
  virtual void SetAddIndex(int addIndex) = 0;
  virtual void AcceptData() = 0;
  // The owners set themselves once the list holds its first data.
  virtual void SetExcParent(TFLFieldsOwner* parent) = 0;
  virtual void SetMesParent(TIFLSettings* parent) = 0;
};

class IFLAttachments : public IZetRef {
 public:
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual int GetItemCount() = 0;
  virtual bool GetItem(int index, std::wstring& originalFile, std::wstring& sendAsFileName, std::wstring& zipFile,
                       std::wstring& fieldName) = 0;
  virtual void Add(const std::wstring& originalFile, const std::wstring& sendAsFileName = {},
                   const std::wstring& zipFile = {}, const std::wstring& fieldName = {}) = 0;
  virtual bool Delete(const std::wstring& originalFile) = 0;
  virtual void Clear() = 0;
  virtual ZetPtr<IFLAttachments> Clone() = 0;
};

class IFLAttachmentsEx : public IFLAttachments {
 public:
  virtual void ClearParent() = 0;
  virtual void SetParent(TIFLSettings* parent) = 0;
};

// A list's Lock for the time of a scope, and an owner's update bracket: a throw that leaves the
// scope ends them as its end does. (A fault that lands past them ends them too: Lock and
// BeginUpdate note what they take.) Use these, not the raw pairs.
template <class TList>
class TFLListLock {
 public:
  explicit TFLListLock(TList* list) : list_(list) {
    if (list_) list_->Lock();
  }
  ~TFLListLock() {
    if (list_) list_->Unlock();
  }
  TFLListLock(const TFLListLock&) = delete;
  TFLListLock& operator=(const TFLListLock&) = delete;

 private:
  TList* list_;
};

class TFLUpdateBracket {
 public:
  explicit TFLUpdateBracket(TFLFieldsOwner& owner) : owner_(owner) { owner_.BeginUpdate(); }
  ~TFLUpdateBracket() { owner_.EndUpdate(); }
  TFLUpdateBracket(const TFLUpdateBracket&) = delete;
  TFLUpdateBracket& operator=(const TFLUpdateBracket&) = delete;

 private:
  TFLFieldsOwner& owner_;
};

// A new, empty field list: no parent, no add index, not accepting data until AcceptData.
ZetPtr<IFLFieldsEx> NewFieldList();
ZetPtr<IFLAttachments> NewAttachmentList();
