// The machine tool of the scenarios (vxmachine.exe): it makes a Wine prefix
// look like a Windows machine on which applications installed the Corvane
// drivers and the remover, reads that machine's state back as text, and
// drives the remover's service for the host-side runner.
//
// It is written over raw Win32 calls only and never uses the program's own
// classes, so that a fault of the program cannot hide in the way the machine
// is arranged or inspected. The one thing it takes from the program's
// sources is the remover's service description, a build setting (and the
// tests' owner of service handles).
//
// Every failure of a call is a Machine::Failure naming the call and its
// Win32 error; the entry point prints it and exits with 2.
#pragma once

#include "foundation/Platform.h"
#include "support/ServiceHandle.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Machine {

class Failure : public std::runtime_error
{
public:
    explicit Failure( const std::string &what ) : std::runtime_error( what ) {}
};

// Throws a Failure: "what failed with error N".
[[noreturn]] void Fail( const std::string &what, DWORD error );
// Throws a Failure for a wrong use of a command.
[[noreturn]] void Usage( const std::string &what );

std::string Narrow( const std::wstring &text );
std::wstring Widen( const std::string &text );
bool StartsWithVx( const std::wstring &name );
std::wstring Lower( std::wstring text );
// Order of names without regard to letter case.
bool LessNoCase( const std::wstring &a, const std::wstring &b );

// One registry value as the plan writes it and the dump prints it:
//   dword:N        REG_DWORD (decimal, or hexadecimal after 0x)
//   sz:TEXT        REG_SZ
//   expand:TEXT    REG_EXPAND_SZ
//   binary:HEX     REG_BINARY, two hexadecimal digits a byte (none: empty)
//   age:DAYS       REG_BINARY of 8 bytes, the current UTC time as a FILETIME
//                  count less DAYS days (a decimal number; negative: the
//                  future)
// Other types are printed as type N:HEX.
struct Value
{
    DWORD type = REG_NONE;
    std::vector< BYTE > data;
};
Value ParseValue( const std::wstring &written );
std::wstring FormatValue( const Value &value );
// "Name=TYPE:DATA" into the name and the value.
void ParseAssignment( const std::wstring &assignment, std::wstring &name, Value &value );

// The current UTC time as a FILETIME count.
unsigned long long Now();

// A registry key of HKEY_LOCAL_MACHINE that closes itself.
class Key
{
public:
    Key() {}
    ~Key();
    Key( Key &&other ) : m_key( other.m_key ), m_path( std::move( other.m_path ) ) { other.m_key = 0; }
    Key &operator=( Key &&other );

    // Opens path for reading; false when it does not exist.
    bool Open( const std::wstring &path );
    // Creates path with every key on the way.
    void Create( const std::wstring &path );

    std::vector< std::wstring > SubKeys() const;
    std::vector< std::wstring > ValueNames() const;
    // False when the value is missing.
    bool Read( const std::wstring &name, Value &value ) const;
    void Write( const std::wstring &name, const Value &value );

private:
    Key( const Key & ) = delete;
    Key &operator=( const Key & ) = delete;
    HKEY m_key = 0;
    std::wstring m_path;
};

using VxTest::ServiceHandle;

const wchar_t ServicesRoot[] = L"System\\CurrentControlSet\\Services";
const wchar_t ServicesKey[] = L"System\\CurrentControlSet\\Services\\";
const wchar_t EventLogKey[] = L"System\\CurrentControlSet\\Services\\Eventlog\\";
const wchar_t SessionManagerKey[] = L"System\\CurrentControlSet\\Control\\Session Manager";
const wchar_t LockName[] = L"Global\\Corvane Drivers Management Lock";
// The setup class of the root device nodes Windows keeps for legacy drivers.
const wchar_t LegacyDriverClass[] = L"LegacyDriver";
const wchar_t LegacyDriverClassGuid[] = L"{8ECC055D-047F-11D1-A537-0000F8753ED1}";

// The five drivers as the applications' installers register them. Written
// here on their own, not taken from the program, so that a wrong name or
// group in the program shows.
struct CatalogueDriver
{
    const wchar_t *name;
    const wchar_t *displayName;
    const wchar_t *group;
};
const CatalogueDriver Catalogue[] = {
    { L"vxlnk03", L"Corvane Protection Synchronization Driver (version 3.x)", L"System Bus Extender" },
    { L"vxlnk04", L"Corvane Protection Synchronization Driver (version 4.x)", L"Boot Bus Extender" },
    { L"vxvol02", L"Corvane Protection VFS Driver (version 2.x)", L"" },
    { L"vxaid02", L"Corvane Protection Helper Driver (version 2.x)", L"" },
    { L"vxenv01", L"Corvane Protection Environment Driver (version 1.x)", L"" },
};

// C:\windows\system32 and C:\windows\system32\drivers, without a trailing
// backslash.
std::wstring SystemDirectory();
std::wstring DriversDirectory();

// The state of a service (1 stopped ... 7 paused), 0 when it does not exist.
DWORD ServiceState( const std::wstring &name, DWORD *processId = 0 );
const char *StateName( DWORD state );
DWORD StateFromName( const std::wstring &name );

// The commands (MachineSetup.cpp, MachineDump.cpp, MachineControl.cpp); each
// takes the words after the command's name and answers the exit code.
int Setup( const std::vector< std::wstring > &arguments );
int RunCommand( const std::vector< std::wstring > &words );
int Dump( const std::vector< std::wstring > &arguments );
int Status( const std::vector< std::wstring > &arguments );
int Wait( const std::vector< std::wstring > &arguments );
int Query( const std::vector< std::wstring > &arguments );
int ArmGuard( const std::vector< std::wstring > &arguments );
int Guard( const std::vector< std::wstring > &arguments );
int ReleaseLock( const std::vector< std::wstring > &arguments );
int ReleaseKill( const std::vector< std::wstring > &arguments );

// Splits a line into words at blanks and tabs; double quotes group blanks
// into a word and are dropped.
std::vector< std::wstring > SplitWords( const std::wstring &line );

} // namespace Machine
