// The one header of the program that reaches <windows.h>.
//
// It pins the Windows version the program is written against, keeps the
// Windows headers lean and free of the min/max macros, and holds the few
// compiler-specific bits, so that the same sources build with MinGW-w64 and
// with MSVC.
#pragma once

// A standard header first: it names the C++ run time (__GLIBCXX__ below).
#include <cstddef>

#ifndef WINVER
#define WINVER 0x0601
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif

#include <windows.h>
#include <winsvc.h>
#include <winver.h>
#include <setupapi.h>

// The generic-text names of Windows functions would rename members of this
// program's classes that share them (Manager::GetSystemDirectory,
// File::GetFullPathName, ...). The program always names the wide function it
// means, so the generic names are dropped here.
#undef CreateEvent
#undef CreateFile
#undef CreateFileMapping
#undef CreateProcess
#undef CreateService
#undef DeleteFile
#undef FindFirstFile
#undef GetDriveType
#undef GetEnvironmentVariable
#undef GetFileAttributes
#undef GetFullPathName
#undef GetMessage
#undef GetModuleHandle
#undef GetObject
#undef GetSystemDirectory
#undef GetVersionEx
#undef GetVolumePathName
#undef GetWindowsDirectory
#undef LoadLibrary
#undef MessageBox
#undef MoveFileEx
#undef OpenSCManager
#undef OpenService
#undef QueryServiceConfig
#undef RegisterServiceCtrlHandler
#undef SetFileAttributes
#undef StartService
#undef StartServiceCtrlDispatcher
#undef ChangeServiceConfig
#undef ChangeServiceConfig2
#undef Yield

// Full signature text of the enclosing function, as a static 8-bit text.
#if defined(_MSC_VER)
#define L_FUNCTION __FUNCSIG__
#else
#define L_FUNCTION __PRETTY_FUNCTION__
#endif

// Runs a namespace-scope constructor before those of ordinary priority.
#if defined(_MSC_VER)
#define L_EARLY_INIT
#else
#define L_EARLY_INIT __attribute__((init_priority(101)))
#endif

// Keeps a function out of line, so that its callers stay small.
#if defined(_MSC_VER)
#define L_NOINLINE __declspec(noinline)
#else
#define L_NOINLINE __attribute__((noinline))
#endif

// Around a call of a function that the Windows headers mark deprecated and
// that the program calls on purpose (GetVersionExW, for the version that a
// manifest would otherwise hide).
#if defined(_MSC_VER) && !defined(__clang__)
#define L_DEPRECATED_CALL_BEGIN __pragma( warning( push ) ) __pragma( warning( disable : 4996 ) )
#define L_DEPRECATED_CALL_END __pragma( warning( pop ) )
#else
#define L_DEPRECATED_CALL_BEGIN                                                                     \
    _Pragma( "GCC diagnostic push" ) _Pragma( "GCC diagnostic ignored \"-Wdeprecated-declarations\"" )
#define L_DEPRECATED_CALL_END _Pragma( "GCC diagnostic pop" )
#endif

// GCC's C++ run time (libstdc++), whose default terminate handler a program
// replaces by defining it (foundation/Terminate.cpp); other run times take
// the handler through std::set_terminate.
#if defined(__GLIBCXX__)
#define L_RUNTIME_DEFINES_TERMINATE_HANDLER 1
#else
#define L_RUNTIME_DEFINES_TERMINATE_HANDLER 0
#endif
