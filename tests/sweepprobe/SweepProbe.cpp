// The program built with a counter of its calls into the system, for the
// sweep of every point of a run (tests/scenarios/sweep.py). It changes
// nothing unless the file C:\vxsweep\point.txt exists when it starts; that
// file holds one line:
//
//   MODE count                     count and trace every call
//   MODE kill FUNCTION K           end the process before the K-th call of FUNCTION
//   MODE fail FUNCTION K           fail the K-th call of FUNCTION (the table below)
//   MODE alloc K                   fail the K-th allocation call
//
// MODE is the process's first argument in lower case ("svc" for the service
// run), "query" for can-remove-now, "none" without an argument; a process of
// another mode only counts. FUNCTION is "dll!Name" with the DLL's
// name in lower case and without ".dll" ("advapi32!RegOpenKeyExW").
//
// At its start the probe points every function entry of the image's own
// import table at a counting stub (data imports stay), and the addresses
// that GetProcAddress answers the program (the late-bound functions) at
// stubs of the same kind. The functions that open or close handles, and the
// C run-time allocation functions, have typed stubs that also keep the
// handles and blocks the program holds. Every process writes, at its end,
// C:\vxsweep\report-PID.txt: the point and whether it was reached, the
// numbers of calls and allocations, the handles still open and the blocks
// still allocated (each with the call chain that made it, as addresses
// relative to the image), how it ended, and in count mode every call.
//
// The probe calls the system only through addresses it took before it
// patched the table, so its own calls are never counted.
#include "foundation/Platform.h"

#include <initializer_list>
#include <intrin.h>
#include <stdint.h>

namespace {

// ---------------------------------------------------------------- the failure table

// How a function fails: the value it returns and the error it sets (or,
// for the registry, returns). A function that is not in the table is only
// counted (and killed at): its failure has no real cause for the valid
// arguments the program passes (closes, waits, critical sections, memory
// and string functions of the C run time) or its "failure" is an ordinary
// answer the sweep's own machines produce (GetModuleHandleW of a module
// not loaded, GetDriveTypeW).
enum Convention
{
    SetsLastError,   // returns the failure value, the error through SetLastError
    ReturnsError,    // the registry: returns the error itself
};

// One row of the failure table. Counted looks the row up by comparing names exactly, so the name
// must have the form MakeName builds: the DLL in lower case without its extension, '!', and the
// function in its own case.
struct Failure
{
    const char *name;
    // As wide as a pointer so that it can hold a handle, a BOOL or a status; FailedValue or the
    // calling code takes as many bits as the function's type has.
    uintptr_t value;
    // Goes to SetLastError only for SetsLastError rows. For ReturnsError rows the value above
    // already is the error, and the last error stays as it was.
    DWORD error;
    Convention convention;
};

// All bits set, which is INVALID_HANDLE_VALUE once it is cast to a handle.
const uintptr_t Invalid = ~uintptr_t( 0 );

const Failure Failures[] = {
    // Files: the file is open elsewhere, or its folder refuses us.
    { "kernel32!CreateFileW", Invalid, ERROR_SHARING_VIOLATION, SetsLastError },
    { "kernel32!DeleteFileW", 0, ERROR_ACCESS_DENIED, SetsLastError },
    { "kernel32!SetFileAttributesW", 0, ERROR_ACCESS_DENIED, SetsLastError },
    { "kernel32!SetFileTime", 0, ERROR_ACCESS_DENIED, SetsLastError },
    { "kernel32!GetFileAttributesW", INVALID_FILE_ATTRIBUTES, ERROR_ACCESS_DENIED, SetsLastError },
    { "kernel32!GetFileSize", INVALID_FILE_SIZE, ERROR_ACCESS_DENIED, SetsLastError },
    { "kernel32!FindFirstFileW", Invalid, ERROR_ACCESS_DENIED, SetsLastError },
    { "kernel32!MoveFileExW", 0, ERROR_ACCESS_DENIED, SetsLastError },
    { "kernel32!GetVolumePathNameW", 0, ERROR_ACCESS_DENIED, SetsLastError },
    { "kernel32!GetFullPathNameW", 0, ERROR_FILENAME_EXCED_RANGE, SetsLastError },
    { "version!GetFileVersionInfoSizeA", 0, ERROR_ACCESS_DENIED, SetsLastError },
    { "version!GetFileVersionInfoA", 0, ERROR_ACCESS_DENIED, SetsLastError },
    // Mappings and memory: out of memory.
    { "kernel32!CreateFileMappingW", 0, ERROR_NOT_ENOUGH_MEMORY, SetsLastError },
    { "kernel32!MapViewOfFile", 0, ERROR_NOT_ENOUGH_MEMORY, SetsLastError },
    { "kernel32!VirtualAlloc", 0, ERROR_NOT_ENOUGH_MEMORY, SetsLastError },
    // Events: a named object made by another account.
    { "kernel32!CreateEventW", 0, ERROR_ACCESS_DENIED, SetsLastError },
    // Devices: the driver is busy.
    { "kernel32!DeviceIoControl", 0, ERROR_BUSY, SetsLastError },
    // Processes, modules, the environment.
    { "kernel32!CreateProcessW", 0, ERROR_ACCESS_DENIED, SetsLastError },
    { "kernel32!LoadLibraryW", 0, ERROR_MOD_NOT_FOUND, SetsLastError },
    { "kernel32!GetProcAddress", 0, ERROR_PROC_NOT_FOUND, SetsLastError },
    { "kernel32!GetEnvironmentVariableW", 0, ERROR_ENVVAR_NOT_FOUND, SetsLastError },
    // The registry: a key whose access list refuses us, or one deleted by
    // another program while we hold it open.
    { "advapi32!RegOpenKeyExW", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ReturnsError },
    { "advapi32!RegCreateKeyExW", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ReturnsError },
    { "advapi32!RegDeleteKeyW", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ReturnsError },
    { "advapi32!RegDeleteValueW", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ReturnsError },
    { "advapi32!RegSetValueExW", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ReturnsError },
    { "advapi32!RegQueryValueExW", ERROR_KEY_DELETED, ERROR_KEY_DELETED, ReturnsError },
    { "advapi32!RegEnumKeyExW", ERROR_KEY_DELETED, ERROR_KEY_DELETED, ReturnsError },
    { "advapi32!RegQueryInfoKeyW", ERROR_KEY_DELETED, ERROR_KEY_DELETED, ReturnsError },
    // The deletion of a link key: answers its status.
    { "ntdll!NtDeleteKey", 0xC0000022u, 0xC0000022u, ReturnsError },
    // The service control manager: access denied, or a service that cannot
    // take a control now.
    { "advapi32!OpenSCManagerW", 0, ERROR_ACCESS_DENIED, SetsLastError },
    { "advapi32!OpenServiceW", 0, ERROR_ACCESS_DENIED, SetsLastError },
    { "advapi32!CreateServiceW", 0, ERROR_ACCESS_DENIED, SetsLastError },
    { "advapi32!DeleteService", 0, ERROR_ACCESS_DENIED, SetsLastError },
    { "advapi32!ChangeServiceConfigW", 0, ERROR_ACCESS_DENIED, SetsLastError },
    { "advapi32!ChangeServiceConfig2W", 0, ERROR_ACCESS_DENIED, SetsLastError },
    { "advapi32!QueryServiceConfigW", 0, ERROR_ACCESS_DENIED, SetsLastError },
    { "advapi32!QueryServiceConfig2W", 0, ERROR_ACCESS_DENIED, SetsLastError },
    { "advapi32!StartServiceW", 0, ERROR_ACCESS_DENIED, SetsLastError },
    { "advapi32!ControlService", 0, ERROR_SERVICE_CANNOT_ACCEPT_CTRL, SetsLastError },
    { "advapi32!StartServiceCtrlDispatcherW", 0, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, SetsLastError },
    { "advapi32!RegisterServiceCtrlHandlerW", 0, ERROR_SERVICE_DOES_NOT_EXIST, SetsLastError },
    { "advapi32!SetServiceStatus", 0, ERROR_INVALID_DATA, SetsLastError },
    // The event log: access denied to the source, a full log.
    { "advapi32!RegisterEventSourceW", 0, ERROR_ACCESS_DENIED, SetsLastError },
    { "advapi32!ReportEventW", 0, ERROR_LOG_FILE_FULL, SetsLastError },
    // Device nodes: out of memory, a property the node lacks, a class
    // installer that refuses.
    { "setupapi!SetupDiClassGuidsFromNameW", 0, ERROR_NOT_ENOUGH_MEMORY, SetsLastError },
    { "setupapi!SetupDiGetClassDevsW", Invalid, ERROR_NOT_ENOUGH_MEMORY, SetsLastError },
    { "setupapi!SetupDiEnumDeviceInfo", 0, ERROR_NOT_ENOUGH_MEMORY, SetsLastError },
    { "setupapi!SetupDiGetDeviceRegistryPropertyW", 0, ERROR_INVALID_DATA, SetsLastError },
    { "setupapi!SetupDiGetDeviceInstallParamsW", 0, ERROR_NOT_ENOUGH_MEMORY, SetsLastError },
    { "setupapi!SetupDiCallClassInstaller", 0, ERROR_ACCESS_DENIED, SetsLastError },
};

// The allocation functions of the C run time: their failure is the
// allocation kind of point (null, errno ENOMEM), counted on its own.
const char *const Allocators[] = { "msvcrt!malloc", "msvcrt!calloc", "msvcrt!realloc", "msvcrt!_expand" };

// ---------------------------------------------------------------- the system, as taken at the start

struct System
{
    HANDLE( WINAPI *CreateFileW )( LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE );
    BOOL( WINAPI *ReadFile )( HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED );
    BOOL( WINAPI *WriteFile )( HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED );
    BOOL( WINAPI *CloseHandle )( HANDLE );
    BOOL( WINAPI *TerminateProcess )( HANDLE, UINT );
    DWORD( WINAPI *GetLastError )();
    void( WINAPI *SetLastError )( DWORD );
    LPVOID( WINAPI *VirtualAlloc )( LPVOID, SIZE_T, DWORD, DWORD );
    BOOL( WINAPI *VirtualProtect )( LPVOID, SIZE_T, DWORD, PDWORD );
    SIZE_T( WINAPI *VirtualQuery )( LPCVOID, PMEMORY_BASIC_INFORMATION, SIZE_T );
    FARPROC( WINAPI *GetProcAddress )( HMODULE, LPCSTR );
    DWORD( WINAPI *GetModuleFileNameA )( HMODULE, LPSTR, DWORD );
    LPWSTR( WINAPI *GetCommandLineW )();
    DWORD( WINAPI *GetCurrentProcessId )();
    DWORD( WINAPI *GetCurrentThreadId )();
    DWORD( WINAPI *GetProcessId )( HANDLE );
    WORD( WINAPI *RtlCaptureStackBackTrace )( DWORD, DWORD, PVOID *, PDWORD );
};

// Filled by the constructor of Probe before anything calls through it, and before Patch. Code that
// runs under the lock uses these entries, since a call through an import slot would come back into
// a stub.
System g_system;

// ---------------------------------------------------------------- small text helpers (no run-time calls)

bool Same( const char *a, const char *b )
{
    // Stops at the first difference or at the end of a, so one last comparison settles both cases:
    // "ab" and "abc" stop at 0 against 'c' and differ.
    while ( *a && *a == *b )
        ++a, ++b;
    return *a == *b;
}

// Has no limit of its own: the target must have room for the text and its terminator. The callers
// copy into g_mode from texts that fit ModeLength.
void Copy( char *to, const char *from )
{
    while ( ( *to++ = *from++ ) != 0 )
    {
    }
}

char Lower( char c )
{
    // Changes ASCII letters only, independent of the locale.
    return c >= 'A' && c <= 'Z' ? char( c - 'A' + 'a' ) : c;
}

// ---------------------------------------------------------------- the functions counted

const unsigned MaximumFunctions = 512;
// Includes the terminator, so a name keeps at most 63 characters.
const unsigned NameLength = 64;
// Room for one generic stub; the code that Counted writes takes 23 bytes of it.
const unsigned StubSize = 32;
// How many callers are kept for a call. The trace, the held entries and the fired point store this
// many, with zeros where the chain is shorter.
const unsigned Frames = 4;

// One counted function; its position in g_functions is the index that the stubs pass around. The
// array comes zeroed from VirtualAlloc, so a new entry starts with no calls and no failure.
struct Function
{
    char name[ NameLength ];
    // Where the call goes on to when it is not failed.
    void *original;
    // The row of the failure table, or null for a function that is counted but has no failure to
    // give.
    const Failure *failure;
    bool allocator;
    // Numbers the calls of this function from 1; the K of a kill or fail point is compared with
    // it.
    unsigned long calls;
};

Function *g_functions = 0;
unsigned g_functionCount = 0;
// StubSize bytes for each index, so the stub of function i starts at i * StubSize.
unsigned char *g_stubs = 0;
// Base and end form a half-open range; Relative turns addresses inside it into offsets, which stay
// the same wherever the image is loaded.
uintptr_t g_imageBase = 0;
uintptr_t g_imageEnd = 0;

// ---------------------------------------------------------------- the point

enum Kind
{
    // The order is that of KindNames, which the report indexes with the kind.
    Count,
    Kill,
    Fail,
    Alloc,
};

// A process's mode: its first argument in lower case ("svc", "install",
// ...), "query" for can-remove-now, "none" without one.
const unsigned ModeLength = 32;

// The point read from the file, together with what is noted when it is reached. It fires at most
// once in a process.
struct Point
{
    char mode[ ModeLength ] = {};
    Kind kind = Count;
    char function[ NameLength ] = {};
    // The K of the line, counted from 1: calls of the function for kill and fail, calls of the
    // allocators together for alloc.
    unsigned long occurrence = 0;
    bool active = false;     // this process is the one the point is for
    bool fired = false;
    // The number among all counted calls, not the occurrence within the function, so it can be
    // matched with the "call" lines of a count run.
    unsigned long firedAt = 0;
    unsigned firedFunction = 0;
    uint32_t firedFrames[ Frames ] = {};
};

Point g_point;
char g_mode[ ModeLength ] = "none";
bool g_enabled = false;
volatile LONG g_lock = 0;
// The thread that holds g_lock, or 0 when it is free; no thread has the id 0. Lock uses it to
// recognise a thread that comes back in.
volatile DWORD g_lockOwner = 0;
unsigned long g_calls = 0;
unsigned long g_allocations = 0;
// Written under the lock but read after it is released. That works because a point fires once, so
// the value does not change again.
uintptr_t g_failValue = 0;   // read by the stub after a failed call
// Keeps the report to one for a process, whichever way of ending is reached first.
bool g_reported = false;

// The trace of count mode: function and chain of each call.
struct TraceEntry
{
    // Index into g_functions. An entry's position in the trace is its call number less 1.
    uint32_t function;
    uint32_t frames[ Frames ];
};
// 2097152 entries of 20 bytes, 40 MiB. Calls beyond that are still counted but leave no trace
// entry.
const unsigned long TraceCapacity = 1ul << 21;
TraceEntry *g_trace = 0;

// What the program holds: handles by kind, and allocated blocks.
enum HandleKind
{
    // The order is that of HandleKindNames. The kind is part of an entry's identity, as the same
    // number can be, say, a kernel handle and a registry key at once.
    KernelHandle,
    ViewHandle,
    SearchHandle,
    ModuleHandle,
    KeyHandle,
    ServiceHandle,
    EventSourceHandle,
    DeviceSetHandle,
    BlockHandle,
    HandleKinds,
};
const char *const HandleKindNames[ HandleKinds ] = { "kernel", "view", "search", "module", "key",
                                                     "service", "event-source", "device-set", "block" };

// An entry of an open-addressed hash table, 32 bytes long; Hold and Release walk it from the
// position that Slot gives.
struct Held
{
    uintptr_t value;   // 0: free, 1: was used (a tombstone)
    uint32_t kind;
    uint32_t size;
    uint32_t frames[ Frames ];
};
// Must stay a power of two, because positions are wrapped with HeldCapacity - 1 as a mask.
const unsigned HeldCapacity = 1u << 17;
Held *g_held = 0;

// One lock over the probe's state; a thread that enters again (the probe's
// own use of a counted function) passes uncounted.
bool Lock()
{
    // Reading the owner without the lock is enough for this test: the value equals this thread's
    // id only if this thread stored it. False means that the lock was not taken here, so the
    // caller must not call Unlock.
    const DWORD self = g_system.GetCurrentThreadId();
    if ( g_lockOwner == self )
        return false;
    // Spins rather than waiting on a system object, which would need further calls into the system
    // from inside a stub.
    while ( _InterlockedCompareExchange( &g_lock, 1, 0 ) != 0 )
        _mm_pause();
    g_lockOwner = self;
    return true;
}

void Unlock()
{
    // The owner is cleared while the lock is still held. In the other order this store could wipe
    // out the id of the thread that takes the lock next.
    g_lockOwner = 0;
    _InterlockedExchange( &g_lock, 0 );
}

uint32_t Relative( void *address )
{
    const uintptr_t a = reinterpret_cast< uintptr_t >( address );
    // An address outside the image, such as a frame in a system DLL, gives 0.
    return a >= g_imageBase && a < g_imageEnd ? static_cast< uint32_t >( a - g_imageBase ) : 0;
}

// The chain of callers from the program's call site on: the call's own
// return address, then the frames above it.
void Chain( void *returnAddress, uint32_t *frames )
{
    void *captured[ 16 ];
    // The capture begins with the probe's own frames, whose number differs between the generic and
    // the typed stubs. Searching for the return address skips them whatever their number: found at
    // position 4 of 9, positions 4 to 7 are kept.
    const WORD count = g_system.RtlCaptureStackBackTrace( 0, 16, captured, 0 );
    unsigned from = count;
    for ( unsigned i = 0; i < count; ++i )
        if ( captured[ i ] == returnAddress )
        {
            from = i;
            break;
        }
    // Cleared first because a reused entry of the held table still has the chain of its former
    // owner.
    for ( unsigned i = 0; i < Frames; ++i )
        frames[ i ] = 0;
    // The call site is not among the frames captured, so it alone is kept and the callers above it
    // stay 0.
    if ( from == count )
    {
        frames[ 0 ] = Relative( returnAddress );
        return;
    }
    for ( unsigned i = 0; i < Frames && from + i < count; ++i )
        frames[ i ] = Relative( captured[ from + i ] );
}

// ---------------------------------------------------------------- held handles and blocks

size_t Slot( uintptr_t value, uint32_t kind )
{
    // The low three bits are dropped because aligned addresses do not differ in them. As an
    // example, the value 0x40 with kind 1 gives 8 * 2654435761 + 1, whose low 17 bits are 118153.
    return static_cast< size_t >( ( value >> 3 ) * 2654435761u + kind ) & ( HeldCapacity - 1 );
}

// Takes the first free or released entry and does not look for an equal one. A value held twice,
// like a module loaded twice, thus has two entries and needs two releases. When the table is full
// nothing is recorded. The caller must hold the lock.
void Hold( uintptr_t value, HandleKind kind, uint32_t size, void *returnAddress )
{
    // 0 and 1 mark free and released entries, so they cannot be stored as values.
    if ( !g_held || value <= 1 )
        return;
    for ( size_t i = Slot( value, kind ), n = 0; n < HeldCapacity; i = ( i + 1 ) & ( HeldCapacity - 1 ), ++n )
        if ( g_held[ i ].value <= 1 )
        {
            g_held[ i ].value = value;
            g_held[ i ].kind = kind;
            g_held[ i ].size = size;
            Chain( returnAddress, g_held[ i ].frames );
            return;
        }
}

void Release( uintptr_t value, HandleKind kind )
{
    if ( !g_held || value <= 1 )
        return;
    // Stops at an entry that was never used but walks on over released ones, since the value may
    // have been placed beyond them. A value that was never held ends the search without a change.
    for ( size_t i = Slot( value, kind ), n = 0; n < HeldCapacity && g_held[ i ].value; i = ( i + 1 ) & ( HeldCapacity - 1 ), ++n )
        if ( g_held[ i ].value == value && g_held[ i ].kind == uint32_t( kind ) )
        {
            // Marked 1 and not 0: a 0 here would cut off entries that had collided and were stored
            // further along the same walk.
            g_held[ i ].value = 1;
            return;
        }
}

// ---------------------------------------------------------------- the report

class Writer
{
public:
    // Gathers the text in a buffer of its own, without a run-time allocation, and writes it out
    // when the buffer is full or the object goes. The file must therefore stay open until the
    // Writer is destroyed, which is why the callers put it in an inner block.
    explicit Writer( HANDLE file ) : m_file( file ) {}
    ~Writer() { Flush(); }

    Writer &operator<<( const char *text )
    {
        while ( *text )
            Put( *text++ );
        return *this;
    }
    Writer &operator<<( unsigned long long number )
    {
        char digits[ 24 ];
        int n = 0;
        // The digits come out lowest first and are then put in reverse: 120 is stored as '0', '2',
        // '1'. Testing at the end of the loop lets 0 print as "0". The buffer is enough for the 20
        // digits of the largest number.
        do
            digits[ n++ ] = char( '0' + number % 10 );
        while ( number /= 10 );
        while ( n )
            Put( digits[ --n ] );
        return *this;
    }
    Writer &Hex( unsigned long long number )
    {
        static const char Digits[] = "0123456789abcdef";
        Put( '0' ), Put( 'x' );
        char digits[ 20 ];
        int n = 0;
        // No leading zeros: 0 gives "0x0", and the largest number has 16 digits.
        do
            digits[ n++ ] = Digits[ number & 15 ];
        while ( number >>= 4 );
        while ( n )
            Put( digits[ --n ] );
        return *this;
    }
    Writer &Chain( const uint32_t *frames )
    {
        // Writes the zeros of a short chain too, so a line has the same number of fields whatever
        // the depth.
        for ( unsigned i = 0; i < Frames; ++i )
        {
            Put( ' ' );
            Hex( frames[ i ] );
        }
        return *this;
    }

private:
    void Put( char c )
    {
        // Emptied before the store, so the index stays inside the buffer.
        if ( m_used == sizeof( m_buffer ) )
            Flush();
        m_buffer[ m_used++ ] = c;
    }
    void Flush()
    {
        DWORD written;
        // With an invalid file the text is dropped, so the callers can write without asking
        // whether the file was made.
        if ( m_used && m_file != INVALID_HANDLE_VALUE )
            g_system.WriteFile( m_file, m_buffer, m_used, &written, 0 );
        m_used = 0;
    }

    HANDLE m_file;
    char m_buffer[ 8192 ];
    unsigned m_used = 0;
};

const char *const KindNames[] = { "count", "kill", "fail", "alloc" };

// C:\vxsweep\NAME-PID.txt, created anew.
HANDLE CreateReportFile( const wchar_t *name )
{
    // The longest path, "report" with a process id of ten digits, takes 32 characters and the
    // terminator.
    wchar_t path[ 64 ] = L"C:\\vxsweep\\";
    size_t at = 0;
    while ( path[ at ] )
        ++at;
    while ( *name )
        path[ at++ ] = *name++;
    path[ at++ ] = L'-';
    wchar_t digits[ 12 ];
    int n = 0;
    // The test on n makes at least one digit. The digits are gathered from the lowest up and
    // copied in reverse below.
    for ( DWORD pid = g_system.GetCurrentProcessId(); pid || !n; pid /= 10 )
        digits[ n++ ] = wchar_t( L'0' + pid % 10 );
    while ( n )
        path[ at++ ] = digits[ --n ];
    for ( const wchar_t *tail = L".txt"; *tail; )
        path[ at++ ] = *tail++;
    path[ at ] = 0;
    return g_system.CreateFileW( path, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0 );
}

// The point's call, written when it fires: the process may yet be ended
// from outside (the service control manager ends a service that never
// reported running) and write no report.
void NoteFired()
{
    // Enter calls this under the lock and after the fields of the point are set. The name differs
    // from that of the final report, so CREATE_ALWAYS there does not replace this file.
    HANDLE file = CreateReportFile( L"fired" );
    {
        Writer out( file );
        out << "mode " << g_mode << "\n";
        ( out << "fired " << g_point.firedAt << " " << g_functions[ g_point.firedFunction ].name )
                .Chain( g_point.firedFrames )
            << "\n";
    }
    if ( file != INVALID_HANDLE_VALUE )
        g_system.CloseHandle( file );
}

// Written once, at the end of the process (the caller holds the lock).
void Report( const char *how, unsigned long long code )
{
    // Several ways of ending can follow one another, such as ExitProcess after the static
    // destructors; the first one writes the report.
    if ( g_reported )
        return;
    g_reported = true;
    // Creating and writing the file can change the last error, which the program may still read,
    // so it is put back at the end.
    const DWORD error = g_system.GetLastError();
    HANDLE file = CreateReportFile( L"report" );
    {
        Writer out( file );
        out << "mode " << g_mode << "\n";
        if ( g_point.active )
        {
            out << "point " << KindNames[ g_point.kind ];
            if ( g_point.kind == Kill || g_point.kind == Fail )
                out << " " << g_point.function;
            if ( g_point.kind != Count )
                out << " " << g_point.occurrence;
            out << "\n";
            if ( g_point.fired )
                ( out << "fired " << g_point.firedAt << " " << g_functions[ g_point.firedFunction ].name )
                        .Chain( g_point.firedFrames )
                    << "\n";
        }
        out << "calls " << g_calls << "\n";
        out << "allocations " << g_allocations << "\n";
        // g_held needs no test for null: the probe changes the import table only after the
        // allocation succeeded, and without that no stub and no destructor gets here.
        for ( unsigned i = 0; i < HeldCapacity; ++i )
            if ( g_held[ i ].value > 1 )
            {
                out << "held " << HandleKindNames[ g_held[ i ].kind ] << " " << g_held[ i ].size;
                out.Chain( g_held[ i ].frames ) << "\n";
            }
        // The trace exists only in the process that a count point names. Both limits are needed,
        // as g_calls goes on growing after the trace is full.
        if ( g_trace )
            for ( unsigned long i = 0; i < g_calls && i < TraceCapacity; ++i )
                ( out << "call " << ( i + 1 ) << " " << g_functions[ g_trace[ i ].function ].name )
                        .Chain( g_trace[ i ].frames )
                    << "\n";
        // Written last, so a report without this line was cut short.
        out << "end " << how << " " << code << "\n";
    }
    if ( file != INVALID_HANDLE_VALUE )
        g_system.CloseHandle( file );
    g_system.SetLastError( error );
}

// ---------------------------------------------------------------- the decision at each call

enum Decision
{
    Proceed,
    FailCall,
};

// The one place where a call is numbered, traced and decided on; the generic stub and the typed
// ones come through it before they call the original. The lock is released before the original
// runs, so a call that blocks does not hold up other threads. A thread already inside the probe
// goes on uncounted.
Decision Enter( unsigned index, void *returnAddress )
{
    if ( !Lock() )
        return Proceed;
    // Kept because the work below may change it, while the program must find the last error as its
    // own previous call left it, above all when the counted call is GetLastError itself.
    const DWORD error = g_system.GetLastError();
    Function &function = g_functions[ index ];
    // Three numbers for one call: among all calls, among those of this function, and among the
    // allocations, where other functions get 0. The 57th call may be the 3rd of RegOpenKeyExW.
    const unsigned long number = ++g_calls;
    const unsigned long occurrence = ++function.calls;
    const unsigned long allocation = function.allocator ? ++g_allocations : 0;
    // The call numbered 1 goes to entry 0. The trace is filled before the decision, so it holds
    // the call whatever happens to it.
    if ( g_trace && number <= TraceCapacity )
    {
        g_trace[ number - 1 ].function = index;
        Chain( returnAddress, g_trace[ number - 1 ].frames );
    }
    Decision decision = Proceed;
    if ( g_point.active && !g_point.fired )
    {
        // An alloc point counts the allocators together, whichever is called. Kill and fail points
        // need both the name and its own count: "advapi32!RegOpenKeyExW 3" matches the third call
        // of that function only.
        const bool here = g_point.kind == Alloc ? allocation == g_point.occurrence
                                                : ( g_point.kind == Kill || g_point.kind == Fail ) &&
                                                      occurrence == g_point.occurrence &&
                                                      Same( function.name, g_point.function );
        if ( here )
        {
            // The fields are complete before NoteFired and Report read them, and the flag keeps
            // later calls from matching.
            g_point.fired = true;
            g_point.firedAt = number;
            g_point.firedFunction = index;
            Chain( returnAddress, g_point.firedFrames );
            NoteFired();
            if ( g_point.kind == Kill )
            {
                // A power cut or a killed service: nothing of the program runs on.
                Report( "killed", number );
                // The handle -1 is the current process. The report comes before this call because
                // nothing runs after it.
                g_system.TerminateProcess( reinterpret_cast< HANDLE >( -1 ), 0xDEADu );
            }
            if ( g_point.kind == Alloc )
            {
                g_failValue = 0;
                decision = FailCall;
            }
            else if ( function.failure )
            {
                // Reached only for a function with a row in the failure table; without one the
                // point counts as fired but the call goes on to the original.
                g_failValue = function.failure->value;
                decision = FailCall;
            }
        }
    }
    // A failure point for a function of the SetsLastError kind leaves its error for the program.
    // In the remaining cases the error saved on entry is restored. The order of the tests matters:
    // a fail decision under a Fail point means that function.failure is not null.
    if ( decision == FailCall && g_point.kind == Fail && function.failure->convention == SetsLastError )
        g_system.SetLastError( function.failure->error );
    else
        g_system.SetLastError( error );
    Unlock();
    return decision;
}

// A C-style cast, because T is a handle or pointer for some stubs and an integer for others, and
// no single C++ cast covers both.
template < class T >
T FailedValue()
{
    return (T)g_failValue;
}

} // namespace

// The stub every generic entry jumps to, with the function's index in r10:
// it asks Enter and then goes on to the function, with the arguments as
// they came, or returns the failure value. It keeps its frame described for
// the unwinder, so that the chain of callers can be taken through it.
extern "C" void *vxsweep_decide( unsigned long long index, void *returnAddress )
{
    // Null tells the assembly to return the failure value. It cannot be mistaken for a target,
    // since functions are registered with addresses that were found to exist.
    if ( Enter( static_cast< unsigned >( index ), returnAddress ) == FailCall )
        return 0;
    return g_functions[ index ].original;
}

extern "C" uintptr_t vxsweep_failure()
{
    // A separate call, because the null answer of vxsweep_decide has no room for the value. It
    // comes back in rax, where the program expects the function's result.
    return g_failValue;
}

// Declared for its address only, which Counted writes into the stubs. C++ code cannot call it
// sensibly, because the index arrives in r10.
extern "C" void vxsweep_enter();

// With the 8 bytes of the return address, the 104 reserved make 112, so the stack is aligned to 16
// for the calls. Bytes 0 to 31 are the callee's home area, 32 to 95 keep xmm0 to xmm3, 104 holds
// the return address, and rcx, rdx, r8 and r9 go to the caller's home area from 112 on. On success
// the stack pointer is restored before the jump, so arguments from the fifth on lie where the
// function expects them and it returns straight to the program.
__asm__( ".text\n"
         ".globl vxsweep_enter\n"
         ".def vxsweep_enter; .scl 2; .type 32; .endef\n"
         ".seh_proc vxsweep_enter\n"
         "vxsweep_enter:\n"
         "  subq $104, %rsp\n"
         "  .seh_stackalloc 104\n"
         "  .seh_endprologue\n"
         "  movq %rcx, 112(%rsp)\n"
         "  movq %rdx, 120(%rsp)\n"
         "  movq %r8, 128(%rsp)\n"
         "  movq %r9, 136(%rsp)\n"
         "  movdqu %xmm0, 32(%rsp)\n"
         "  movdqu %xmm1, 48(%rsp)\n"
         "  movdqu %xmm2, 64(%rsp)\n"
         "  movdqu %xmm3, 80(%rsp)\n"
         "  movq %r10, %rcx\n"
         "  movq 104(%rsp), %rdx\n"
         "  call vxsweep_decide\n"
         "  testq %rax, %rax\n"
         "  jz 1f\n"
         "  movq %rax, %r11\n"
         "  movdqu 32(%rsp), %xmm0\n"
         "  movdqu 48(%rsp), %xmm1\n"
         "  movdqu 64(%rsp), %xmm2\n"
         "  movdqu 80(%rsp), %xmm3\n"
         "  movq 112(%rsp), %rcx\n"
         "  movq 120(%rsp), %rdx\n"
         "  movq 128(%rsp), %r8\n"
         "  movq 136(%rsp), %r9\n"
         "  addq $104, %rsp\n"
         "  jmp *%r11\n"
         "1:\n"
         "  call vxsweep_failure\n"
         "  addq $104, %rsp\n"
         "  ret\n"
         ".seh_endproc\n" );

namespace {

// ---------------------------------------------------------------- typed stubs

template < class F >
F Original( unsigned index )
{
    // The caller must name the exact type, calling convention included, as nothing checks it
    // against the function behind the index.
    return reinterpret_cast< F >( g_functions[ index ].original );
}

// A macro and not a function, because the return address has to be taken in the stub itself to
// give the program's call site. False means that the stub returns the failure value without
// calling the original.
#define VX_ENTER( slot ) ( Enter( slot, __builtin_return_address( 0 ) ) == Proceed )
// A close or an end: counted, never failed.
#define VX_COUNT( slot ) static_cast< void >( Enter( slot, __builtin_return_address( 0 ) ) )

// The index of each typed stub's function, set by Counted when that function is registered. The
// constructor of Probe first gives them a value that is no index.
unsigned g_CreateFileW, g_CreateEventW, g_CreateFileMappingW, g_MapViewOfFile, g_UnmapViewOfFile, g_CloseHandle,
    g_FindFirstFileW, g_FindClose, g_CreateProcessW, g_LoadLibraryW, g_FreeLibrary, g_GetProcAddress,
    g_TerminateProcess, g_ExitProcess, g_RegOpenKeyExW, g_RegCreateKeyExW, g_RegCloseKey, g_OpenSCManagerW,
    g_OpenServiceW, g_CreateServiceW, g_CloseServiceHandle, g_RegisterEventSourceW, g_DeregisterEventSource,
    g_SetupDiGetClassDevsW, g_SetupDiDestroyDeviceInfoList, g_malloc, g_calloc, g_realloc, g_free, g_expand, g_exit;

// Called after the original has succeeded. It takes the lock anew, since Enter has released it by
// then.
void Opened( uintptr_t value, HandleKind kind, void *from, uint32_t size = 0 )
{
    if ( Lock() )
    {
        Hold( value, kind, size, from );
        Unlock();
    }
}

// The closing stubs call this before the original. Done afterwards, another thread could already
// have been given the same value, and its new entry would be the one removed.
void Dropped( uintptr_t value, HandleKind kind )
{
    if ( Lock() )
    {
        Release( value, kind );
        Unlock();
    }
}

// The pattern of the opening stubs: ask Enter, return the failure value or call the original, then
// record a result that the function's own convention counts as success. Here that is anything but
// INVALID_HANDLE_VALUE.
HANDLE WINAPI ProbeCreateFileW( LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g )
{
    if ( !VX_ENTER( g_CreateFileW ) )
        return FailedValue< HANDLE >();
    HANDLE h = Original< decltype( &CreateFileW ) >( g_CreateFileW )( a, b, c, d, e, f, g );
    if ( h != INVALID_HANDLE_VALUE )
        Opened( reinterpret_cast< uintptr_t >( h ), KernelHandle, __builtin_return_address( 0 ) );
    return h;
}

HANDLE WINAPI ProbeCreateEventW( LPSECURITY_ATTRIBUTES a, BOOL b, BOOL c, LPCWSTR d )
{
    if ( !VX_ENTER( g_CreateEventW ) )
        return FailedValue< HANDLE >();
    HANDLE h = Original< decltype( &CreateEventW ) >( g_CreateEventW )( a, b, c, d );
    // CreateEventW reports failure with null, unlike CreateFileW, so the test differs.
    if ( h )
        Opened( reinterpret_cast< uintptr_t >( h ), KernelHandle, __builtin_return_address( 0 ) );
    return h;
}

HANDLE WINAPI ProbeCreateFileMappingW( HANDLE a, LPSECURITY_ATTRIBUTES b, DWORD c, DWORD d, DWORD e, LPCWSTR f )
{
    if ( !VX_ENTER( g_CreateFileMappingW ) )
        return FailedValue< HANDLE >();
    HANDLE h = Original< decltype( &CreateFileMappingW ) >( g_CreateFileMappingW )( a, b, c, d, e, f );
    if ( h )
        Opened( reinterpret_cast< uintptr_t >( h ), KernelHandle, __builtin_return_address( 0 ) );
    return h;
}

LPVOID WINAPI ProbeMapViewOfFile( HANDLE a, DWORD b, DWORD c, DWORD d, SIZE_T e )
{
    if ( !VX_ENTER( g_MapViewOfFile ) )
        return FailedValue< LPVOID >();
    LPVOID view = Original< decltype( &MapViewOfFile ) >( g_MapViewOfFile )( a, b, c, d, e );
    // The address of the view takes the place of a handle, as UnmapViewOfFile gets just that.
    if ( view )
        Opened( reinterpret_cast< uintptr_t >( view ), ViewHandle, __builtin_return_address( 0 ) );
    return view;
}

BOOL WINAPI ProbeUnmapViewOfFile( LPCVOID a )
{
    // The pattern of the closing stubs: count the call, drop the entry, then call the original.
    // The decision is ignored because a close is not failed.
    VX_COUNT( g_UnmapViewOfFile );
    Dropped( reinterpret_cast< uintptr_t >( a ), ViewHandle );
    return Original< decltype( &UnmapViewOfFile ) >( g_UnmapViewOfFile )( a );
}

BOOL WINAPI ProbeCloseHandle( HANDLE a )
{
    VX_COUNT( g_CloseHandle );
    Dropped( reinterpret_cast< uintptr_t >( a ), KernelHandle );
    return Original< decltype( &CloseHandle ) >( g_CloseHandle )( a );
}

HANDLE WINAPI ProbeFindFirstFileW( LPCWSTR a, LPWIN32_FIND_DATAW b )
{
    if ( !VX_ENTER( g_FindFirstFileW ) )
        return FailedValue< HANDLE >();
    HANDLE h = Original< decltype( &FindFirstFileW ) >( g_FindFirstFileW )( a, b );
    // A search handle has a kind of its own because it is closed with FindClose, not CloseHandle.
    if ( h != INVALID_HANDLE_VALUE )
        Opened( reinterpret_cast< uintptr_t >( h ), SearchHandle, __builtin_return_address( 0 ) );
    return h;
}

BOOL WINAPI ProbeFindClose( HANDLE a )
{
    VX_COUNT( g_FindClose );
    Dropped( reinterpret_cast< uintptr_t >( a ), SearchHandle );
    return Original< decltype( &FindClose ) >( g_FindClose )( a );
}

BOOL WINAPI ProbeCreateProcessW( LPCWSTR a, LPWSTR b, LPSECURITY_ATTRIBUTES c, LPSECURITY_ATTRIBUTES d, BOOL e,
                                 DWORD f, LPVOID g, LPCWSTR h, LPSTARTUPINFOW i, LPPROCESS_INFORMATION j )
{
    if ( !VX_ENTER( g_CreateProcessW ) )
        return FailedValue< BOOL >();
    BOOL done = Original< decltype( &CreateProcessW ) >( g_CreateProcessW )( a, b, c, d, e, f, g, h, i, j );
    // One call gives two handles, both with the same chain, and the program has to close each of
    // them.
    if ( done && j )
    {
        Opened( reinterpret_cast< uintptr_t >( j->hProcess ), KernelHandle, __builtin_return_address( 0 ) );
        Opened( reinterpret_cast< uintptr_t >( j->hThread ), KernelHandle, __builtin_return_address( 0 ) );
    }
    return done;
}

HMODULE WINAPI ProbeLoadLibraryW( LPCWSTR a )
{
    if ( !VX_ENTER( g_LoadLibraryW ) )
        return FailedValue< HMODULE >();
    HMODULE module = Original< decltype( &LoadLibraryW ) >( g_LoadLibraryW )( a );
    // Loading the same module again gives the same value and one more entry, which matches the
    // reference count that FreeLibrary lowers by one.
    if ( module )
        Opened( reinterpret_cast< uintptr_t >( module ), ModuleHandle, __builtin_return_address( 0 ) );
    return module;
}

BOOL WINAPI ProbeFreeLibrary( HMODULE a )
{
    VX_COUNT( g_FreeLibrary );
    Dropped( reinterpret_cast< uintptr_t >( a ), ModuleHandle );
    return Original< decltype( &FreeLibrary ) >( g_FreeLibrary )( a );
}

LONG WINAPI ProbeRegOpenKeyExW( HKEY a, LPCWSTR b, DWORD c, REGSAM d, PHKEY e )
{
    if ( !VX_ENTER( g_RegOpenKeyExW ) )
        return FailedValue< LONG >();
    LONG status = Original< decltype( &RegOpenKeyExW ) >( g_RegOpenKeyExW )( a, b, c, d, e );
    // The handle is read through the caller's pointer only after success, when the function has
    // filled it in.
    if ( status == ERROR_SUCCESS && e )
        Opened( reinterpret_cast< uintptr_t >( *e ), KeyHandle, __builtin_return_address( 0 ) );
    return status;
}

LONG WINAPI ProbeRegCreateKeyExW( HKEY a, LPCWSTR b, DWORD c, LPWSTR d, DWORD e, REGSAM f, LPSECURITY_ATTRIBUTES g,
                                  PHKEY h, LPDWORD i )
{
    if ( !VX_ENTER( g_RegCreateKeyExW ) )
        return FailedValue< LONG >();
    LONG status = Original< decltype( &RegCreateKeyExW ) >( g_RegCreateKeyExW )( a, b, c, d, e, f, g, h, i );
    if ( status == ERROR_SUCCESS && h )
        Opened( reinterpret_cast< uintptr_t >( *h ), KeyHandle, __builtin_return_address( 0 ) );
    return status;
}

LONG WINAPI ProbeRegCloseKey( HKEY a )
{
    VX_COUNT( g_RegCloseKey );
    Dropped( reinterpret_cast< uintptr_t >( a ), KeyHandle );
    return Original< decltype( &RegCloseKey ) >( g_RegCloseKey )( a );
}

SC_HANDLE WINAPI ProbeOpenSCManagerW( LPCWSTR a, LPCWSTR b, DWORD c )
{
    if ( !VX_ENTER( g_OpenSCManagerW ) )
        return FailedValue< SC_HANDLE >();
    SC_HANDLE h = Original< decltype( &OpenSCManagerW ) >( g_OpenSCManagerW )( a, b, c );
    // Managers and services share one kind, as CloseServiceHandle closes both.
    if ( h )
        Opened( reinterpret_cast< uintptr_t >( h ), ServiceHandle, __builtin_return_address( 0 ) );
    return h;
}

SC_HANDLE WINAPI ProbeOpenServiceW( SC_HANDLE a, LPCWSTR b, DWORD c )
{
    if ( !VX_ENTER( g_OpenServiceW ) )
        return FailedValue< SC_HANDLE >();
    SC_HANDLE h = Original< decltype( &OpenServiceW ) >( g_OpenServiceW )( a, b, c );
    if ( h )
        Opened( reinterpret_cast< uintptr_t >( h ), ServiceHandle, __builtin_return_address( 0 ) );
    return h;
}

SC_HANDLE WINAPI ProbeCreateServiceW( SC_HANDLE a, LPCWSTR b, LPCWSTR c, DWORD d, DWORD e, DWORD f, DWORD g,
                                      LPCWSTR h, LPCWSTR i, LPDWORD j, LPCWSTR k, LPCWSTR l, LPCWSTR m )
{
    if ( !VX_ENTER( g_CreateServiceW ) )
        return FailedValue< SC_HANDLE >();
    SC_HANDLE s = Original< decltype( &CreateServiceW ) >( g_CreateServiceW )( a, b, c, d, e, f, g, h, i, j, k, l, m );
    if ( s )
        Opened( reinterpret_cast< uintptr_t >( s ), ServiceHandle, __builtin_return_address( 0 ) );
    return s;
}

BOOL WINAPI ProbeCloseServiceHandle( SC_HANDLE a )
{
    VX_COUNT( g_CloseServiceHandle );
    Dropped( reinterpret_cast< uintptr_t >( a ), ServiceHandle );
    return Original< decltype( &CloseServiceHandle ) >( g_CloseServiceHandle )( a );
}

HANDLE WINAPI ProbeRegisterEventSourceW( LPCWSTR a, LPCWSTR b )
{
    if ( !VX_ENTER( g_RegisterEventSourceW ) )
        return FailedValue< HANDLE >();
    HANDLE h = Original< decltype( &RegisterEventSourceW ) >( g_RegisterEventSourceW )( a, b );
    if ( h )
        Opened( reinterpret_cast< uintptr_t >( h ), EventSourceHandle, __builtin_return_address( 0 ) );
    return h;
}

BOOL WINAPI ProbeDeregisterEventSource( HANDLE a )
{
    VX_COUNT( g_DeregisterEventSource );
    Dropped( reinterpret_cast< uintptr_t >( a ), EventSourceHandle );
    return Original< decltype( &DeregisterEventSource ) >( g_DeregisterEventSource )( a );
}

HDEVINFO WINAPI ProbeSetupDiGetClassDevsW( const GUID *a, PCWSTR b, HWND c, DWORD d )
{
    if ( !VX_ENTER( g_SetupDiGetClassDevsW ) )
        return FailedValue< HDEVINFO >();
    HDEVINFO set = Original< decltype( &SetupDiGetClassDevsW ) >( g_SetupDiGetClassDevsW )( a, b, c, d );
    // A device set reports failure as INVALID_HANDLE_VALUE, not null.
    if ( set != INVALID_HANDLE_VALUE )
        Opened( reinterpret_cast< uintptr_t >( set ), DeviceSetHandle, __builtin_return_address( 0 ) );
    return set;
}

BOOL WINAPI ProbeSetupDiDestroyDeviceInfoList( HDEVINFO a )
{
    VX_COUNT( g_SetupDiDestroyDeviceInfoList );
    Dropped( reinterpret_cast< uintptr_t >( a ), DeviceSetHandle );
    return Original< decltype( &SetupDiDestroyDeviceInfoList ) >( g_SetupDiDestroyDeviceInfoList )( a );
}

void *__cdecl ProbeMalloc( size_t a )
{
    // The failure table has no allocator, so just an alloc point gets here, and its failure value
    // is null.
    if ( !VX_ENTER( g_malloc ) )
        return 0;
    void *block = Original< void *( __cdecl * )( size_t ) >( g_malloc )( a );
    if ( block )
        Opened( reinterpret_cast< uintptr_t >( block ), BlockHandle, __builtin_return_address( 0 ), static_cast< uint32_t >( a ) );
    return block;
}

void *__cdecl ProbeCalloc( size_t a, size_t b )
{
    if ( !VX_ENTER( g_calloc ) )
        return 0;
    void *block = Original< void *( __cdecl * )( size_t, size_t ) >( g_calloc )( a, b );
    // The product is taken only for a block that was really given, so it did not overflow.
    if ( block )
        Opened( reinterpret_cast< uintptr_t >( block ), BlockHandle, __builtin_return_address( 0 ), static_cast< uint32_t >( a * b ) );
    return block;
}

void *__cdecl ProbeRealloc( void *a, size_t b )
{
    if ( !VX_ENTER( g_realloc ) )
        return 0;
    void *block = Original< void *( __cdecl * )( void *, size_t ) >( g_realloc )( a, b );
    // The old block is gone after a success and after a size of 0, which frees it. When a larger
    // request fails, the old block still belongs to the program and stays held.
    if ( block || !b )
        Dropped( reinterpret_cast< uintptr_t >( a ), BlockHandle );
    // Recorded after the old entry is dropped: a block resized in place has the same address, and
    // in the other order the new entry could be the one removed.
    if ( block )
        Opened( reinterpret_cast< uintptr_t >( block ), BlockHandle, __builtin_return_address( 0 ), static_cast< uint32_t >( b ) );
    return block;
}

void *__cdecl ProbeExpand( void *a, size_t b )
{
    if ( !VX_ENTER( g_expand ) )
        return 0;
    // The block keeps its address, so its entry in the held table still stands for it.
    return Original< void *( __cdecl * )( void *, size_t ) >( g_expand )( a, b );
}

void __cdecl ProbeFree( void *a )
{
    VX_COUNT( g_free );
    // Freeing null is allowed; Release ignores the value 0.
    Dropped( reinterpret_cast< uintptr_t >( a ), BlockHandle );
    Original< void( __cdecl * )( void * ) >( g_free )( a );
}

// The entry point's return: the process's exit code, for the report.
int g_exitCode = 0;

void __cdecl ProbeExit( int code )
{
    VX_COUNT( g_exit );
    // Only kept here. The original runs the static destructors, and the one of Probe writes the
    // report, so the calls that the program's destructors make are still counted.
    g_exitCode = code;
    Original< void( __cdecl * )( int ) >( g_exit )( code );
}

void WINAPI ProbeExitProcess( UINT code )
{
    VX_COUNT( g_ExitProcess );
    // Reported before the original is called, as that does not return. If a report exists already,
    // Report does nothing.
    if ( Lock() )
    {
        Report( "exit-process", code );
        Unlock();
    }
    Original< decltype( &ExitProcess ) >( g_ExitProcess )( code );
}

BOOL WINAPI ProbeTerminateProcess( HANDLE process, UINT code )
{
    VX_COUNT( g_TerminateProcess );
    // The program can name itself by the pseudo handle -1 or by a real handle, hence the
    // comparison of ids. Ending another process writes no report.
    if ( process == reinterpret_cast< HANDLE >( -1 ) || g_system.GetProcessId( process ) == g_system.GetCurrentProcessId() )
        if ( Lock() )
        {
            Report( "terminated", code );
            Unlock();
        }
    return Original< decltype( &TerminateProcess ) >( g_TerminateProcess )( process, code );
}

// Declared ahead because TypedStubs needs its address, while its body needs Counted, which in turn
// reads TypedStubs.
FARPROC WINAPI ProbeGetProcAddress( HMODULE module, LPCSTR name );

// Ties a function's name to the stub written for its signature and to the variable that receives
// its index.
struct Typed
{
    const char *name;
    void *stub;
    unsigned *slot;
};

// The function's name is turned into the text of the key, so the macro's second argument must be
// spelled exactly like the import.
#define VX_TYPED( dll, function, stub, slot ) { dll "!" #function, reinterpret_cast< void * >( stub ), &slot }

// The functions whose stubs do more than count. The signature of a stub must match its function,
// as the import slot is pointed at it without a check. Other functions share vxsweep_enter, which
// needs no signature.
const Typed TypedStubs[] = {
    VX_TYPED( "kernel32", CreateFileW, ProbeCreateFileW, g_CreateFileW ),
    VX_TYPED( "kernel32", CreateEventW, ProbeCreateEventW, g_CreateEventW ),
    VX_TYPED( "kernel32", CreateFileMappingW, ProbeCreateFileMappingW, g_CreateFileMappingW ),
    VX_TYPED( "kernel32", MapViewOfFile, ProbeMapViewOfFile, g_MapViewOfFile ),
    VX_TYPED( "kernel32", UnmapViewOfFile, ProbeUnmapViewOfFile, g_UnmapViewOfFile ),
    VX_TYPED( "kernel32", CloseHandle, ProbeCloseHandle, g_CloseHandle ),
    VX_TYPED( "kernel32", FindFirstFileW, ProbeFindFirstFileW, g_FindFirstFileW ),
    VX_TYPED( "kernel32", FindClose, ProbeFindClose, g_FindClose ),
    VX_TYPED( "kernel32", CreateProcessW, ProbeCreateProcessW, g_CreateProcessW ),
    VX_TYPED( "kernel32", LoadLibraryW, ProbeLoadLibraryW, g_LoadLibraryW ),
    VX_TYPED( "kernel32", FreeLibrary, ProbeFreeLibrary, g_FreeLibrary ),
    VX_TYPED( "kernel32", GetProcAddress, ProbeGetProcAddress, g_GetProcAddress ),
    VX_TYPED( "kernel32", TerminateProcess, ProbeTerminateProcess, g_TerminateProcess ),
    VX_TYPED( "kernel32", ExitProcess, ProbeExitProcess, g_ExitProcess ),
    VX_TYPED( "advapi32", RegOpenKeyExW, ProbeRegOpenKeyExW, g_RegOpenKeyExW ),
    VX_TYPED( "advapi32", RegCreateKeyExW, ProbeRegCreateKeyExW, g_RegCreateKeyExW ),
    VX_TYPED( "advapi32", RegCloseKey, ProbeRegCloseKey, g_RegCloseKey ),
    VX_TYPED( "advapi32", OpenSCManagerW, ProbeOpenSCManagerW, g_OpenSCManagerW ),
    VX_TYPED( "advapi32", OpenServiceW, ProbeOpenServiceW, g_OpenServiceW ),
    VX_TYPED( "advapi32", CreateServiceW, ProbeCreateServiceW, g_CreateServiceW ),
    VX_TYPED( "advapi32", CloseServiceHandle, ProbeCloseServiceHandle, g_CloseServiceHandle ),
    VX_TYPED( "advapi32", RegisterEventSourceW, ProbeRegisterEventSourceW, g_RegisterEventSourceW ),
    VX_TYPED( "advapi32", DeregisterEventSource, ProbeDeregisterEventSource, g_DeregisterEventSource ),
    VX_TYPED( "setupapi", SetupDiGetClassDevsW, ProbeSetupDiGetClassDevsW, g_SetupDiGetClassDevsW ),
    VX_TYPED( "setupapi", SetupDiDestroyDeviceInfoList, ProbeSetupDiDestroyDeviceInfoList, g_SetupDiDestroyDeviceInfoList ),
    VX_TYPED( "msvcrt", malloc, ProbeMalloc, g_malloc ),
    VX_TYPED( "msvcrt", calloc, ProbeCalloc, g_calloc ),
    VX_TYPED( "msvcrt", realloc, ProbeRealloc, g_realloc ),
    VX_TYPED( "msvcrt", free, ProbeFree, g_free ),
    VX_TYPED( "msvcrt", _expand, ProbeExpand, g_expand ),
    VX_TYPED( "msvcrt", exit, ProbeExit, g_exit ),
};

// "KERNEL32.dll" and "CreateFileW" give "kernel32!CreateFileW".
void MakeName( char *out, const char *dll, const char *function )
{
    size_t at = 0;
    // The limits leave room for the terminator. A longer name is cut to 63 characters.
    for ( const char *p = dll; *p && at + 1 < NameLength; ++p )
    {
        if ( *p == '.' )
            break;
        out[ at++ ] = Lower( *p );
    }
    if ( at + 1 < NameLength )
        out[ at++ ] = '!';
    for ( const char *p = function; *p && at + 1 < NameLength; ++p )
        out[ at++ ] = *p;
    // The index cannot pass NameLength - 1, because each store above was made with at least one
    // place left.
    out[ at ] = 0;
}

// A counted function of that name (its index), made with its stub when new.
// Answers the address the program is to call.
void *Counted( const char *name, void *original )
{
    // A function that is imported and also looked up by GetProcAddress gets one entry, so its
    // calls are counted together.
    for ( unsigned i = 0; i < g_functionCount; ++i )
        if ( Same( g_functions[ i ].name, name ) )
        {
            if ( !g_functions[ i ].original )
                g_functions[ i ].original = original;
            // An entry serves just the address it goes on to. The same name with another address
            // is treated as new below.
            if ( g_functions[ i ].original == original )
            {
                // The typed stub is recognised by the index in its slot; without a match the
                // function has its generic stub.
                for ( const Typed &typed : TypedStubs )
                    if ( *typed.slot == i )
                        return typed.stub;
                return g_stubs + i * StubSize;
            }
        }
    // With no room left the program gets the real address, and its calls through that pass
    // uncounted.
    if ( g_functionCount == MaximumFunctions )
        return original;
    const unsigned index = g_functionCount++;
    Function &function = g_functions[ index ];
    // Copies the full length, so the name must be in a buffer of at least NameLength bytes, as it
    // is in both callers.
    for ( size_t i = 0; i < NameLength; ++i )
        function.name[ i ] = name[ i ];
    function.original = original;
    for ( const Failure &failure : Failures )
        if ( Same( failure.name, name ) )
            function.failure = &failure;
    for ( const char *allocator : Allocators )
        if ( Same( allocator, name ) )
            function.allocator = true;
    // mov r10, index; mov r11, vxsweep_enter; jmp r11
    unsigned char *stub = g_stubs + index * StubSize;
    // The full 64-bit address goes into the stub because its memory may lie too far from the image
    // for a relative jump. r10 and r11 carry no arguments and need not be preserved, so the
    // caller's registers reach vxsweep_enter untouched.
    const uint64_t enter = reinterpret_cast< uint64_t >( &vxsweep_enter );
    stub[ 0 ] = 0x49, stub[ 1 ] = 0xBA;
    // Lowest byte first: the index 5 gives 5 and then seven zeros.
    for ( int i = 0; i < 8; ++i )
        stub[ 2 + i ] = static_cast< unsigned char >( uint64_t( index ) >> ( 8 * i ) );
    stub[ 10 ] = 0x49, stub[ 11 ] = 0xBB;
    for ( int i = 0; i < 8; ++i )
        stub[ 12 + i ] = static_cast< unsigned char >( enter >> ( 8 * i ) );
    stub[ 20 ] = 0x41, stub[ 21 ] = 0xFF, stub[ 22 ] = 0xE3;
    for ( const Typed &typed : TypedStubs )
        if ( Same( typed.name, name ) )
        {
            *typed.slot = index;
            return typed.stub;
        }
    return stub;
}

FARPROC WINAPI ProbeGetProcAddress( HMODULE module, LPCSTR name )
{
    // The lookup is itself a counted call and can be failed, which gives the program a null
    // address.
    if ( !VX_ENTER( g_GetProcAddress ) )
        return FailedValue< FARPROC >();
    FARPROC found = Original< decltype( &GetProcAddress ) >( g_GetProcAddress )( module, name );
    // By name only; an ordinal is passed on as it is.
    if ( !found || reinterpret_cast< uintptr_t >( name ) < 0x10000 || !Lock() )
        return found;
    // The lock is held from here on, since Counted changes the table that Enter reads. The return
    // above happens without it: either an earlier test was met first or Lock refused.
    char path[ MAX_PATH ];
    // The DLL's part of the name comes from the module's own path, not from what the program asked
    // for: "C:\windows\system32\ntdll.dll" is cut to "ntdll.dll", and MakeName makes
    // "ntdll!NtDeleteKey" of it.
    const DWORD length = g_system.GetModuleFileNameA( module, path, MAX_PATH );
    const char *dll = path;
    for ( DWORD i = 0; i < length; ++i )
        if ( path[ i ] == '\\' || path[ i ] == '/' )
            dll = path + i + 1;
    char counted[ NameLength ];
    MakeName( counted, dll, name );
    // The program keeps this address, so later calls through the pointer are counted like imports.
    void *stub = Counted( counted, reinterpret_cast< void * >( found ) );
    Unlock();
    return reinterpret_cast< FARPROC >( stub );
}

// ---------------------------------------------------------------- start and end

bool ReadPoint()
{
    // A missing file is the one case that answers false, and it leaves the probe switched off.
    HANDLE file = g_system.CreateFileW( L"C:\\vxsweep\\point.txt", GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0 );
    if ( file == INVALID_HANDLE_VALUE )
        return false;
    char text[ 256 ];
    DWORD read = 0;
    // One byte is left for the terminator, so at most 255 bytes of the line count.
    g_system.ReadFile( file, text, sizeof( text ) - 1, &read, 0 );
    g_system.CloseHandle( file );
    text[ read ] = 0;
    // Words: MODE KIND [FUNCTION] [K]
    char *words[ 4 ] = {};
    int count = 0;
    // Finds up to four words and clears the blanks in front of each. The text is split in place,
    // so the words point into it.
    for ( char *p = text; *p && count < 4; )
    {
        while ( *p == ' ' || *p == '\r' || *p == '\n' || *p == '\t' )
            *p++ = 0;
        if ( !*p )
            break;
        words[ count++ ] = p;
        while ( *p && *p != ' ' && *p != '\r' && *p != '\n' && *p != '\t' )
            ++p;
    }
    // The loop above does not clear the blanks behind the last word. Without this pass a line end
    // would stay part of that word, and a kind or a name would not compare equal.
    for ( char *p = text; p < text + read; ++p )
        if ( *p == ' ' || *p == '\r' || *p == '\n' || *p == '\t' )
            *p = 0;
    // Without a kind the point's mode stays empty. No process has an empty mode, so the probe runs
    // and just counts.
    if ( count < 2 )
        return true;
    // Cut to the same 31 characters as the process's mode in ReadMode, so a longer word still
    // matches.
    for ( size_t i = 0; i + 1 < ModeLength && words[ 0 ][ i ]; ++i )
        g_point.mode[ i ] = words[ 0 ][ i ];
    const char *kind = words[ 1 ];
    // An unknown kind counts.
    g_point.kind = Same( kind, "kill" ) ? Kill : Same( kind, "fail" ) ? Fail : Same( kind, "alloc" ) ? Alloc : Count;
    const char *number = 0;
    if ( ( g_point.kind == Kill || g_point.kind == Fail ) && count >= 4 )
    {
        for ( size_t i = 0; i + 1 < NameLength && words[ 2 ][ i ]; ++i )
            g_point.function[ i ] = words[ 2 ][ i ];
        number = words[ 3 ];
    }
    else if ( g_point.kind == Alloc && count >= 3 )
        number = words[ 2 ];
    // Stops at the first character that is no digit: "12" gives 1 and then 1 * 10 + 2.
    for ( ; number && *number >= '0' && *number <= '9'; ++number )
        g_point.occurrence = g_point.occurrence * 10 + static_cast< unsigned long >( *number - '0' );
    return true;
}

void ReadMode()
{
    const wchar_t *line = g_system.GetCommandLineW();
    // The first word after the program's path.
    bool quoted = false;
    // A quotation mark switches the state, so blanks inside a quoted program path do not end it.
    while ( *line && ( quoted || ( *line != L' ' && *line != L'\t' ) ) )
        quoted ^= *line++ == L'"';
    while ( *line == L' ' || *line == L'\t' )
        ++line;
    // The zeros and the limit keep the word terminated. It is lowered here, so the mode in the
    // point's line has to be in lower case.
    char word[ ModeLength ] = {};
    for ( size_t i = 0; i + 1 < ModeLength && line[ i ] && line[ i ] != L' ' && line[ i ] != L'\t'; ++i )
        word[ i ] = line[ i ] < 0x80 ? Lower( static_cast< char >( line[ i ] ) ) : '?';
    if ( Same( word, "can-remove-now" ) )
        Copy( g_mode, "query" );
    else if ( word[ 0 ] )
        Copy( g_mode, word );
}

// Goes through the program's own import of GetProcAddress, so it must be used before Patch puts a
// stub there.
template < class F >
void Take( F &entry, HMODULE module, const char *name )
{
    entry = reinterpret_cast< F >( reinterpret_cast< void * >( ::GetProcAddress( module, name ) ) );
}

void Patch()
{
    const IMAGE_DOS_HEADER *dos = reinterpret_cast< const IMAGE_DOS_HEADER * >( g_imageBase );
    const IMAGE_NT_HEADERS *nt = reinterpret_cast< const IMAGE_NT_HEADERS * >( g_imageBase + dos->e_lfanew );
    // Set before the early return and before a stub can run, as Relative needs it for the chains.
    g_imageEnd = g_imageBase + nt->OptionalHeader.SizeOfImage;
    const IMAGE_DATA_DIRECTORY &directory = nt->OptionalHeader.DataDirectory[ IMAGE_DIRECTORY_ENTRY_IMPORT ];
    if ( !directory.VirtualAddress )
        return;
    // The offsets in the image's headers count from its base. The list of descriptors ends with
    // one whose Name is 0.
    for ( const IMAGE_IMPORT_DESCRIPTOR *d =
              reinterpret_cast< const IMAGE_IMPORT_DESCRIPTOR * >( g_imageBase + directory.VirtualAddress );
          d->Name; ++d )
    {
        const char *dll = reinterpret_cast< const char * >( g_imageBase + d->Name );
        // Two tables walked in step: this one still has the names, while the loader has put the
        // functions' addresses into the slots.
        const IMAGE_THUNK_DATA *names = reinterpret_cast< const IMAGE_THUNK_DATA * >(
            g_imageBase + ( d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk ) );
        IMAGE_THUNK_DATA *slots = reinterpret_cast< IMAGE_THUNK_DATA * >( g_imageBase + d->FirstThunk );
        for ( ; names->u1.AddressOfData; ++names, ++slots )
        {
            // An import by ordinal has no name to count it under and keeps its address. The loop
            // still moves both pointers on.
            if ( IMAGE_SNAP_BY_ORDINAL( names->u1.Ordinal ) )
                continue;
            const IMAGE_IMPORT_BY_NAME *byName =
                reinterpret_cast< const IMAGE_IMPORT_BY_NAME * >( g_imageBase + names->u1.AddressOfData );
            void *target = reinterpret_cast< void * >( slots->u1.Function );
            // Data imports (the run time's _fmode, _commode, ...) stay as they are.
            MEMORY_BASIC_INFORMATION memory;
            // Told apart by the page: a function lies in executable memory, a variable does not. A
            // stub in place of a variable's address would make the program read code as data.
            if ( !g_system.VirtualQuery( target, &memory, sizeof( memory ) ) ||
                 !( memory.Protect & ( PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY ) ) )
                continue;
            char name[ NameLength ];
            MakeName( name, dll, reinterpret_cast< const char * >( byName->Name ) );
            void *stub = Counted( name, target );
            DWORD old;
            // The loader may have left the table read-only. If the page cannot be made writable,
            // the slot keeps the real address and its calls are not counted.
            if ( g_system.VirtualProtect( &slots->u1.Function, sizeof( void * ), PAGE_READWRITE, &old ) )
            {
                slots->u1.Function = reinterpret_cast< ULONGLONG >( stub );
                // Puts the former protection back, so the program finds the table protected as
                // before.
                g_system.VirtualProtect( &slots->u1.Function, sizeof( void * ), old, &old );
            }
        }
    }
}

class Probe
{
public:
    // The order is fixed: take the system's addresses, read the point and the mode, allocate, mark
    // the slots, patch. A return on the way leaves the import table alone, so the program runs as
    // if without the probe.
    Probe()
    {
        HMODULE kernel = ::GetModuleHandleW( L"kernel32.dll" );
        Take( g_system.CreateFileW, kernel, "CreateFileW" );
        Take( g_system.ReadFile, kernel, "ReadFile" );
        Take( g_system.WriteFile, kernel, "WriteFile" );
        Take( g_system.CloseHandle, kernel, "CloseHandle" );
        Take( g_system.TerminateProcess, kernel, "TerminateProcess" );
        Take( g_system.GetLastError, kernel, "GetLastError" );
        Take( g_system.SetLastError, kernel, "SetLastError" );
        Take( g_system.VirtualAlloc, kernel, "VirtualAlloc" );
        Take( g_system.VirtualProtect, kernel, "VirtualProtect" );
        Take( g_system.VirtualQuery, kernel, "VirtualQuery" );
        Take( g_system.GetProcAddress, kernel, "GetProcAddress" );
        Take( g_system.GetModuleFileNameA, kernel, "GetModuleFileNameA" );
        Take( g_system.GetCommandLineW, kernel, "GetCommandLineW" );
        Take( g_system.GetCurrentProcessId, kernel, "GetCurrentProcessId" );
        Take( g_system.GetCurrentThreadId, kernel, "GetCurrentThreadId" );
        Take( g_system.GetProcessId, kernel, "GetProcessId" );
        Take( g_system.RtlCaptureStackBackTrace, kernel, "RtlCaptureStackBackTrace" );
        // Needs the entries above, since it reads the file through them.
        if ( !ReadPoint() )
            return;
        ReadMode();
        // A process of another mode is still patched and counted, but no point can fire in it.
        g_point.active = Same( g_point.mode, g_mode );
        const SIZE_T functions = sizeof( Function ) * MaximumFunctions;
        // Taken from the system and not from the run time, whose allocation calls are among those
        // counted. The pages come zeroed, which is the starting state that the tables rely on.
        g_functions = static_cast< Function * >( g_system.VirtualAlloc( 0, functions, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE ) );
        // Writable as well as executable, because Counted adds stubs during the run when the
        // program looks up further functions.
        g_stubs = static_cast< unsigned char * >(
            g_system.VirtualAlloc( 0, StubSize * MaximumFunctions, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE ) );
        g_held = static_cast< Held * >(
            g_system.VirtualAlloc( 0, sizeof( Held ) * HeldCapacity, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE ) );
        // A failure here is no reason to stop: g_trace is tested for null wherever it is used, and
        // the counts remain.
        if ( g_point.active && g_point.kind == Count )
            g_trace = static_cast< TraceEntry * >(
                g_system.VirtualAlloc( 0, sizeof( TraceEntry ) * TraceCapacity, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE ) );
        if ( !g_functions || !g_stubs || !g_held )
            return;
        // MaximumFunctions is no valid index. Left at 0, the slots not yet set would match
        // function 0 in Counted and give it a wrong stub.
        for ( unsigned *slot : { &g_CreateFileW, &g_CreateEventW, &g_CreateFileMappingW, &g_MapViewOfFile,
                                 &g_UnmapViewOfFile, &g_CloseHandle, &g_FindFirstFileW, &g_FindClose,
                                 &g_CreateProcessW, &g_LoadLibraryW, &g_FreeLibrary, &g_GetProcAddress,
                                 &g_TerminateProcess, &g_ExitProcess, &g_RegOpenKeyExW, &g_RegCreateKeyExW,
                                 &g_RegCloseKey, &g_OpenSCManagerW, &g_OpenServiceW, &g_CreateServiceW,
                                 &g_CloseServiceHandle, &g_RegisterEventSourceW, &g_DeregisterEventSource,
                                 &g_SetupDiGetClassDevsW, &g_SetupDiDestroyDeviceInfoList, &g_malloc, &g_calloc,
                                 &g_realloc, &g_free, &g_expand, &g_exit } )
            *slot = MaximumFunctions;
        g_imageBase = reinterpret_cast< uintptr_t >( ::GetModuleHandleW( 0 ) );
        Patch();
        // Set last, so the destructor reports only when the table was really patched.
        g_enabled = true;
    }

    // The last of the static destructors: the process ends by returning
    // from its entry point.
    ~Probe()
    {
        // Takes the lock because Report expects its caller to hold it. If a report was already
        // written, this call adds nothing.
        if ( g_enabled && Lock() )
        {
            Report( "returned", static_cast< unsigned >( g_exitCode ) );
            Unlock();
        }
    }
};

} // namespace

// First of the constructors and so last of the destructors.
Probe g_probe L_EARLY_INIT;
