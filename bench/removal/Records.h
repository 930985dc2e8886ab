// The usage records of the benchmark's machines, made from their index so
// that every run can put back exactly what a service run deleted.
//
// Record i of a driver belongs to application i, which uses all five
// drivers under the same name and file. By i % 10:
//   0, 1, 2, 4, 5, 6, 7   file-bound, the application's file exists    (70 %)
//   3                     file-bound, the file is gone                  (10 %)
//   8                     time-bound, last attached 3 days ago          (10 %)
//   9                     time-bound, last attached 45 days ago         (10 %)
// so 80 % of the records live and 20 % are expired. The files lie on C: in
// folders of 100 applications each.
#pragma once

#include "foundation/Platform.h"

#include <string>
#include <vector>

namespace Bench {

enum class RecordKind
{
    FileLive,
    FileGone,
    TimeLive,
    TimeOver
};

RecordKind KindOf( unsigned int index );
bool IsExpired( unsigned int index );
// The application's unique name: a braced GUID made from the index.
std::wstring RecordName( unsigned int index );
std::wstring ApplicationFile( unsigned int index );
// How many of the first count records are expired.
unsigned int ExpiredCount( unsigned int count );

// A driver and the number of its records, from "NAME=COUNT", or a driver
// whose use has ended, from "NAME=expired": no record and "Auto" 1.
struct DriverRecords
{
    std::wstring driver;
    unsigned int count;
    bool expired;
};
std::vector< DriverRecords > ParseMachine( const std::vector< std::wstring > &words );

// Replaces the driver's records by the first count of the pattern and sets
// "Auto" (1 with records, 0 without: a driver that was there before the
// first application came stays; 1 for an expired driver); creates the files
// of the live file-bound records that are missing.
void WriteRecords( const DriverRecords &records );
// Writes the expired records again (what a purge deleted).
void RestoreExpired( const DriverRecords &records );
// The number of records below the driver's LifeTime key.
unsigned int CountRecords( const std::wstring &driver );

// Throws std::runtime_error naming the call and the error.
[[noreturn]] void Fail( const std::string &what, unsigned long error );
std::string Narrow( const std::wstring &text );

} // namespace Bench
