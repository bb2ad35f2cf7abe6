/*
 * Checks how ComPtr counts references by pointing it at counting objects and comparing exact
 * AddRef and Release totals after an operation. The objects live on the test's stack, so what
 * matters is that the counts balance, and each test ends by expecting nothing outstanding.
 * Copying, assign, CopyTo and As add a reference, while moving, attach and detach only pass one
 * along.
 */
#include "orvik/platform/com/com_ptr.h"

#include <gtest/gtest.h>

#include <utility>

#include "orvik/test/counting_unknown.h"

namespace {

using orvik::ComPtr;
using orvik::test::CountingUnknown;

TEST(ComPtr, ConstructionCopyAndDestructionBalance) {
  CountingUnknown object;
  {
    ComPtr<IUnknown> a(&object);
    EXPECT_EQ(object.AddRefs(), 1);
    ComPtr<IUnknown> b(a);
    EXPECT_EQ(object.AddRefs(), 2);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(object.Releases(), 0);
  }
  EXPECT_EQ(object.Outstanding(), 0);
  EXPECT_EQ(object.Releases(), 2);
}

TEST(ComPtr, MoveTransfersWithoutCountChanges) {
  CountingUnknown object;
  ComPtr<IUnknown> a(&object);
  ComPtr<IUnknown> b(std::move(a));
  EXPECT_EQ(a.get(), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(object.AddRefs(), 1);
  ComPtr<IUnknown> c;
  c = std::move(b);
  EXPECT_EQ(object.AddRefs(), 1);
  EXPECT_EQ(object.Releases(), 0);
  // Going through a second name for c makes this a self-move that compilers do not warn about.
  ComPtr<IUnknown>& same = c;
  c = std::move(same);  // self-move keeps the reference
  EXPECT_EQ(c.get(), &object);
  EXPECT_EQ(object.Releases(), 0);
  c.reset();
  EXPECT_EQ(object.Outstanding(), 0);
}

TEST(ComPtr, AssignmentAddsNewBeforeReleasingOld) {
  CountingUnknown first;
  CountingUnknown second;
  ComPtr<IUnknown> a(&first);
  ComPtr<IUnknown> b(&second);
  a = b;
  EXPECT_EQ(first.Releases(), 1);
  EXPECT_EQ(second.AddRefs(), 2);
  const ComPtr<IUnknown>& alias = a;
  a = alias;  // self-assignment must not drop the last reference on the way
  // Self-assignment is a full add and release, not a shortcut: the totals for second go from 2
  // adds and 0 releases to 3 and 1.
  EXPECT_EQ(second.AddRefs(), 3);
  EXPECT_EQ(second.Releases(), 1);
  // Unlike attach, assign takes a reference of its own. Dropping the old pointer leaves second
  // with 3 adds and 2 releases, so only b still holds it.
  a.assign(&first);
  EXPECT_EQ(first.AddRefs(), 2);
  EXPECT_EQ(second.Releases(), 2);
  a = nullptr;
  b = nullptr;
  EXPECT_EQ(first.Outstanding(), 0);
  EXPECT_EQ(second.Outstanding(), 0);
}

TEST(ComPtr, AttachAndDetachMoveOwnershipWithoutCounting) {
  CountingUnknown object;
  CountingUnknown other;
  object.AddRef();  // a reference the caller owns and hands over
  ComPtr<IUnknown> p;
  p.attach(&object);
  EXPECT_EQ(object.AddRefs(), 1);
  ComPtr<IUnknown> q(&other);
  // detach empties p without a Release, so the single reference travels from p to q.
  q.attach(p.detach());  // attach releases what q held
  EXPECT_EQ(p.get(), nullptr);
  EXPECT_EQ(other.Outstanding(), 0);
  EXPECT_EQ(object.AddRefs(), 1);
  IUnknown* raw = q.detach();
  EXPECT_EQ(object.Outstanding(), 1);
  // The detached pointer still carries a reference that no ComPtr will drop, so it is released by
  // hand.
  raw->Release();
  EXPECT_EQ(object.Outstanding(), 0);
}

TEST(ComPtr, PutReleasesBeforeHandingOutTheSlot) {
  CountingUnknown old_object;
  CountingUnknown new_object;
  ComPtr<IUnknown> p(&old_object);
  IUnknown** slot = p.put();
  EXPECT_EQ(old_object.Outstanding(), 0);
  EXPECT_EQ(*slot, nullptr);
  // QueryInterface writes through slot straight into p, and the reference it adds becomes p's own.
  ASSERT_EQ(new_object.QueryInterface(IID_IUnknown, reinterpret_cast<void**>(slot)), S_OK);
  EXPECT_EQ(p.get(), &new_object);
  p.reset();
  EXPECT_EQ(new_object.Outstanding(), 0);
}

TEST(ComPtr, CopyToAndAsHandOutNewReferences) {
  CountingUnknown object;
  ComPtr<IUnknown> p(&object);
  IUnknown* copied = nullptr;
  ASSERT_EQ(p.CopyTo(&copied), S_OK);
  EXPECT_EQ(copied, &object);
  EXPECT_EQ(object.Outstanding(), 2);
  copied->Release();
  EXPECT_EQ(p.CopyTo(nullptr), E_POINTER);

  ComPtr<IUnknown> queried;
  ASSERT_EQ(p.As(IID_IUnknown, &queried), S_OK);
  // The count was back at 1 after copied was released, so 2 means p and queried.
  EXPECT_EQ(object.Outstanding(), 2);
  const IID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(p.As(other, &queried), E_NOINTERFACE);  // the failed query released the old result
  EXPECT_EQ(queried.get(), nullptr);
  EXPECT_EQ(object.Outstanding(), 1);
  ComPtr<IUnknown> empty;
  EXPECT_EQ(empty.As(IID_IUnknown, &queried), E_POINTER);
  p.reset();
  EXPECT_EQ(object.Outstanding(), 0);
}

}  // namespace
