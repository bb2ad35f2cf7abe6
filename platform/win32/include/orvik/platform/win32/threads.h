// Threads, waits, events, critical sections and interlocked operations. All thread-safe.
// Thread and event handles are waitable with WaitForSingleObject and closed with CloseHandle.
#pragma once

#include "orvik/platform/win32/types.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u
#define CREATE_SUSPENDED 0x00000004u
#define MAXIMUM_WAIT_OBJECTS 64u

// Recursive lock; storage for the platform mutex lives inside so the record can be embedded,
// along with the holder's thread id and depth (CriticalSectionHeldByCurrentThread).
typedef struct _CRITICAL_SECTION {
  alignas(16) unsigned char opaque[64];
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

typedef unsigned (*ThreadStartProc)(void* arg);

// Returns a thread handle (0 on failure, errno-style last error set). initflag may be 0 or
// CREATE_SUSPENDED (then ResumeThread starts it).
ORVIK_API uintptr_t _beginthreadex(void* security, unsigned stack_size, ThreadStartProc start_address, void* arglist,
                                   unsigned initflag, unsigned* thrdaddr);
ORVIK_API DWORD ResumeThread(HANDLE hThread);
ORVIK_API BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
ORVIK_API DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
ORVIK_API DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);
ORVIK_API DWORD GetCurrentThreadId(void);
ORVIK_API DWORD GetCurrentProcessId(void);
ORVIK_API void Sleep(DWORD dwMilliseconds);
ORVIK_API DWORD GetTickCount(void);
ORVIK_API ULONGLONG GetTickCount64(void);
ORVIK_API BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
ORVIK_API BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);

ORVIK_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                              LPCWSTR lpName);
ORVIK_API BOOL SetEvent(HANDLE hEvent);
ORVIK_API BOOL ResetEvent(HANDLE hEvent);

ORVIK_API void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
ORVIK_API BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
ORVIK_API void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
ORVIK_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
ORVIK_API void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
ORVIK_API void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

namespace orvik::platform {
// True when the calling thread has entered the critical section and not yet left it as often; for
// the assertions of methods that need the lock (ORVIK_ASSERT_HELD). Any thread may ask.
bool CriticalSectionHeldByCurrentThread(const CRITICAL_SECTION* cs);
}  // namespace orvik::platform

ORVIK_API LONG InterlockedIncrement(LONG volatile* Addend);
ORVIK_API LONG InterlockedDecrement(LONG volatile* Addend);
ORVIK_API LONG InterlockedExchange(LONG volatile* Target, LONG Value);
ORVIK_API LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value);
ORVIK_API LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand);
ORVIK_API LONGLONG InterlockedExchange64(LONGLONG volatile* Target, LONGLONG Value);
ORVIK_API LONGLONG InterlockedCompareExchange64(LONGLONG volatile* Destination, LONGLONG Exchange, LONGLONG Comparand);
ORVIK_API void* InterlockedExchangePointer(void* volatile* Target, void* Value);
ORVIK_API void* InterlockedCompareExchangePointer(void* volatile* Destination, void* Exchange, void* Comparand);
