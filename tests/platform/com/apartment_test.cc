/*
 * Checks that COM initialisation is counted for each thread: the first call on a thread returns
 * S_OK, later ones S_FALSE, and every accepted call needs one CoUninitialize.
 */
#include <gtest/gtest.h>

#include <thread>

#include "orvik/platform/com/runtime.h"

namespace {

// Each test runs in its own process, so the calling thread starts uninitialised.
TEST(Apartment, FirstInitialisationOnAThreadIsOkThenFalseUntilBalanced) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);  // other kind accepted
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  // Three calls were accepted, S_FALSE included, so three of these are needed before S_OK can come
  // back.
  CoUninitialize();
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
  CoUninitialize();
}

TEST(Apartment, CountIsPerThread) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  HRESULT other_first = E_FAIL;
  HRESULT other_second = E_FAIL;
  std::thread other([&] {
    other_first = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    other_second = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoUninitialize();
    CoUninitialize();
  });
  // The results may be read only after join, which orders the other thread's writes before these
  // reads.
  other.join();
  EXPECT_EQ(other_first, S_OK);
  EXPECT_EQ(other_second, S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);  // this thread still counts 1
  CoUninitialize();
  CoUninitialize();
}

TEST(Apartment, UnbalancedUninitialiseIsHarmless) {
  CoUninitialize();
  CoUninitialize();
  // S_OK shows that the extra calls did not push the count below zero.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CoUninitialize();
}

TEST(Apartment, ReservedPointerAndUnknownFlagsAreRejected) {
  int reserved = 0;
  EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
  EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);  // failures did not count
  CoUninitialize();
}

}  // namespace
