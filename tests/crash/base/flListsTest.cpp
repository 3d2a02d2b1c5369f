/*
 * Drives the field list and the attachment list through their interfaces and compares the whole
 * content after each group of calls. Order matters as much as content here: names are matched
 * without regard to case, a pair added again moves or is renamed, and blank content counts as no
 * pair. Clones are changed next to their source to show that the two share nothing.
 */
#include <gtest/gtest.h>

#include "flLists.h"

namespace {

// Reads each content by the name found at its index, so one comparison covers order, spelling and
// lookup; an empty list gives an empty string.
std::wstring Dump(IFLFields& f) {
  std::wstring s;
  for (int i = 0; i < f.GetItemCount(); ++i) s += (i ? L"|" : L"") + f.GetItem(i) + L"=" + f.GetContent(f.GetItem(i));
  return s;
}

// A new list drops what is set until AcceptData is called, so tests that need pairs start here.
ZetPtr<IFLFieldsEx> Accepting() {
  ZetPtr<IFLFieldsEx> f = NewFieldList();
  f->AcceptData();
  return f;
}

TEST(FlFields, ContentRules) {
  ZetPtr<IFLFieldsEx> f = NewFieldList();
  f->SetContent(L"a", L"1");
  EXPECT_EQ(0, f->GetItemCount()) << "no data before AcceptData";
  f->AcceptData();
  f->Add(L"email", L"  x@y  ");
  f->Add(L"name", L"n");
  EXPECT_EQ(L"email=x@y|name=n", Dump(*f));
  f->SetContent(L"Email", L"x@y");  // same content, other spelling: renamed in place
  EXPECT_EQ(L"Email=x@y|name=n", Dump(*f));
  f->SetContent(L"name", L" \t ");
  EXPECT_EQ(L"Email=x@y", Dump(*f)) << "blank content removes the pair";
  f->SetContent(L"other", L"   ");
  EXPECT_EQ(1, f->GetItemCount());
  EXPECT_EQ(-1, f->FindItem(L"missing"));
  EXPECT_EQ(0, f->FindItem(L"EMAIL"));
  EXPECT_EQ(L"", f->GetItem(5));
  f->SetItem(0, L"mail");
  EXPECT_EQ(L"mail=x@y", Dump(*f));
}

TEST(FlFields, DeleteWorksWithoutAcceptData) {
  ZetPtr<IFLFieldsEx> f = Accepting();
  f->Add(L"a", L"1");
  ZetPtr<IFLFieldsEx> g = ZetCast<IFLFieldsEx>(f->Clone());
  ASSERT_TRUE(g);
  // A list whose data is switched off still deletes.
  ZetPtr<IFLFieldsEx> off = NewFieldList();
  off->Delete(0);
  off->Delete(L"a");
  EXPECT_EQ(0, off->GetItemCount());
  g->Delete(L"A");
  EXPECT_EQ(0, g->GetItemCount());
  EXPECT_EQ(1, f->GetItemCount()) << "a clone is independent";
}

TEST(FlFields, InsertKeepsNamesUnique) {
  ZetPtr<IFLFieldsEx> f = Accepting();
  f->Add(L"a", L"1");
  f->Add(L"b", L"2");
  f->Add(L"c", L"3");
  // The index counts before the old "a" leaves: 2 means in front of "c", and with "a" gone the
  // pair lands at 1.
  f->Insert(2, L"a", L"1");
  EXPECT_EQ(L"b=2|a=1|c=3", Dump(*f));
  // An index past the end appends, a negative one goes to the front.
  f->Insert(99, L"B", L"x");
  EXPECT_EQ(L"a=1|c=3|B=x", Dump(*f));
  f->Insert(-5, L"d", L"4");
  EXPECT_EQ(L"d=4|a=1|c=3|B=x", Dump(*f));
  f->Insert(0, L"e", L"  ");
  EXPECT_EQ(4, f->GetItemCount());
}

TEST(FlFields, AddIndexMovesWithInsertionsAndDeletions) {
  ZetPtr<IFLFieldsEx> f = Accepting();
  for (const wchar_t* n : {L"h1", L"h2", L"h3", L"tail"}) f->Add(n, L"v");
  f->SetAddIndex(3);
  f->Add(L"new", L"x");
  EXPECT_EQ(L"h1=v|h2=v|h3=v|new=x|tail=v", Dump(*f));
  f->Add(L"newer", L"y");  // the index moved to 4: later additions keep their order
  EXPECT_EQ(L"h1=v|h2=v|h3=v|new=x|newer=y|tail=v", Dump(*f));
  // Two additions moved the index to 5; deleting a pair in front of it takes it back to 4, still
  // just before "tail".
  f->Delete(0);
  f->Add(L"last", L"z");
  EXPECT_EQ(L"h2=v|h3=v|new=x|newer=y|last=z|tail=v", Dump(*f));
}

TEST(FlAttachments, AddFillsTheEmptyPartsAndClonesKeepEverything) {
  ZetPtr<IFLAttachments> a = NewAttachmentList();
  a->Add(L"C:\\logs\\app.log");
  a->Add(L"");  // nothing to attach
  a->Add(L"C:\\x\\shot.png", L"screen.png", L"bundle.zip", L"picture");
  a->Add(L"C:\\x\\README");
  ASSERT_EQ(3, a->GetItemCount());
  std::wstring o, s, z, f;
  ASSERT_TRUE(a->GetItem(0, o, s, z, f));
  EXPECT_EQ(L"app.log", s);
  EXPECT_EQ(L"", z);
  EXPECT_EQ(L"app", f);
  ASSERT_TRUE(a->GetItem(2, o, s, z, f));
  EXPECT_EQ(L"README", f);
  // A failed GetItem must leave the caller's strings as they were.
  o = L"unchanged";
  EXPECT_FALSE(a->GetItem(3, o, s, z, f));
  EXPECT_EQ(L"unchanged", o);
  ZetPtr<IFLAttachments> c = a->Clone();
  ASSERT_TRUE(c->GetItem(1, o, s, z, f));
  EXPECT_EQ(L"bundle.zip", z);
  EXPECT_EQ(L"picture", f);
  EXPECT_TRUE(c->Delete(L"c:\\LOGS\\app.log"));
  EXPECT_FALSE(c->Delete(L"c:\\nothing"));
  EXPECT_EQ(2, c->GetItemCount());
  EXPECT_EQ(3, a->GetItemCount());
  c->Clear();
  EXPECT_EQ(0, c->GetItemCount());
}

}  // namespace
