/*
 * Stand-in kernel driver: the smallest real driver that the tests load
 * through the service control manager to reach the device code of the
 * program (opening devices, device control requests and their errors,
 * images that cannot be deleted while loaded) and to stand for the drivers
 * the program manages (their usage records, their version and their stop).
 *
 * One source, built once per device name: VX_DEVICE_NAME (a bare word, such
 * as FileControlTest or vxvol02) names the device, VX_VERSION_CODE the control
 * code of its version query (0: none). DriverEntry creates \Device\NAME, the
 * usage link \DosDevices\NAMEi and the status link \DosDevices\NAME, so that
 * "\\.\NAMEi" and "\\.\NAME" open it; the unload routine removes them again.
 *
 * The test chooses the behaviour through values of the key "StandIn" below
 * the driver's own service key (the registry path DriverEntry receives).
 * Read when the driver loads:
 *   NoStatusDevice REG_DWORD  non-zero: no status link "\\.\NAME";
 *   NoUnload       REG_DWORD  non-zero: no unload routine (the driver stays
 *                             loaded until the server ends);
 * read when the driver unloads:
 *   UnloadDelay    REG_DWORD  milliseconds the unload routine waits before it
 *                             removes anything (more than 10,000: a stop that
 *                             the manager reports as not answered in time);
 * read afresh for every request:
 *   Status         REG_DWORD  non-zero: every device control request is
 *                             failed with this NTSTATUS and no output;
 *   OutputSize     REG_DWORD  the size of the answer to a request that is
 *                             none of those below, whose byte i is
 *                             (i + 1) & 0xFF. An output buffer smaller than
 *                             the answer receives the first bytes that fit
 *                             and the status STATUS_BUFFER_OVERFLOW (error
 *                             234 to the caller); a missing value is an
 *                             empty answer;
 *   VersionMajor, VersionMinor, BuildFlags, TargetMajor, TargetMinor
 *                  REG_DWORD  words 0 to 4 of the version answer (missing: 0;
 *                             word 5 is 0);
 *   VersionSize    REG_DWORD  the bytes of the version answer, at most 32
 *                             (missing: 24; bytes past the six words are 0),
 *                             cut like any other answer: more than the 24
 *                             bytes the program asks for is an overflow.
 * Every device control request is recorded under the same key before it is
 * answered:
 *   LastCode       REG_DWORD   the control code;
 *   LastInput      REG_BINARY  the input bytes;
 *   OutputLengths  REG_BINARY  the output buffer length of each request, as
 *                              32-bit numbers appended in order (at most 64);
 *                              the test deletes it to start a new record.
 *
 * The usage requests, control code 0, as the drivers of the program take
 * them (little-endian):
 *   attach  mode (4 bytes: 0 file-bound, 1 time-bound), automatic-removal
 *           request (1 byte), 3 zero bytes, 16 (2 bytes), U (2 bytes), then
 *           16 and F (2 bytes each) for a file-bound record or 0 and 0 for a
 *           time-bound one, then U bytes of the unique name and F bytes of
 *           the file path, UTF-16, each ending in its only zero character.
 *           The driver writes the record below its own service key:
 *           LifeTime\<unique> with "Mode" (REG_DWORD) and "File" (REG_SZ, the
 *           path as sent) or "Time" (REG_BINARY, the current system time as 8
 *           bytes), deletes the value of the other mode, and sets "Auto" in
 *           LifeTime to 1 when the request asks for it, or to 0 when it is
 *           missing.
 *   detach  the unique name, UTF-16, whose only zero character is its last:
 *           the driver deletes LifeTime\<unique> (a missing record fails
 *           with STATUS_OBJECT_NAME_NOT_FOUND, error 2 to the caller).
 * A request of code 0 that is neither, or whose lengths or terminators do
 * not match, fails with STATUS_INVALID_PARAMETER and changes nothing. A
 * registry failure fails the request with its status.
 *
 * Only buffered control codes are served; others are refused with
 * STATUS_INVALID_DEVICE_REQUEST. Create, cleanup and close always succeed.
 * New requests are added in DeviceControl, one case per control code, ahead
 * of the chosen answer.
 */
#include <ddk/wdm.h>

#ifndef VX_DEVICE_NAME
#error VX_DEVICE_NAME must name the device of this build
#endif
#ifndef VX_VERSION_CODE
#define VX_VERSION_CODE 0
#endif

/* The current system time comes from the time-of-day information (class 3),
 * which begins with the boot time and the current time. */
NTSYSAPI NTSTATUS NTAPI ZwQuerySystemInformation( ULONG informationClass, PVOID information, ULONG size,
                                                 PULONG returned );
#define VX_TIME_OF_DAY_INFORMATION 3u

#define VX_TEXT2( s ) L##s
#define VX_TEXT1( s ) VX_TEXT2( s )
#define VX_STRING( x ) #x
#define VX_WIDE( x ) VX_TEXT1( VX_STRING( x ) )
#define VX_NAME VX_WIDE( VX_DEVICE_NAME )

/* "VxIn" as the pool shows it. */
#define VX_POOL_TAG 0x6E497856u
#define VX_MAXIMUM_RECORDED_LENGTHS 64
#define VX_USAGE_CODE 0u
#define VX_HEADER_SIZE 16u
#define VX_VERSION_ANSWER_SIZE 24u
#define VX_VERSION_ANSWER_ROOM 32u

static const WCHAR DeviceName[] = L"\\Device\\" VX_NAME;
static const WCHAR LinkName[] = L"\\DosDevices\\" VX_NAME;
static const WCHAR UsageLinkName[] = L"\\DosDevices\\" VX_NAME L"i";
static const WCHAR SettingsKeyName[] = L"\\StandIn";
static const WCHAR LifeTimeKeyName[] = L"\\LifeTime";

/* The registry paths of the "StandIn" and "LifeTime" keys, made at DriverEntry. */
static UNICODE_STRING g_settingsPath;
static UNICODE_STRING g_lifeTimePath;

/* A copy of the service key's path followed by name. */
static NTSTATUS MakePath( UNICODE_STRING *path, const UNICODE_STRING *registryPath, const WCHAR *name, USHORT nameSize )
{
    const USHORT length = (USHORT)( registryPath->Length + nameSize );
    path->Buffer = (WCHAR *)ExAllocatePoolWithTag( PagedPool, length, VX_POOL_TAG );
    if ( !path->Buffer )
        return STATUS_INSUFFICIENT_RESOURCES;
    path->Length = 0;
    path->MaximumLength = length;
    RtlAppendUnicodeStringToString( path, registryPath );
    RtlAppendUnicodeToString( path, name );
    return STATUS_SUCCESS;
}

static void FreePath( UNICODE_STRING *path )
{
    if ( path->Buffer )
        ExFreePoolWithTag( path->Buffer, VX_POOL_TAG );
    path->Buffer = NULL;
}

static NTSTATUS OpenSettings( HANDLE *key )
{
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes( &attributes, &g_settingsPath, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL );
    return ZwOpenKey( key, KEY_QUERY_VALUE | KEY_SET_VALUE, &attributes );
}

/* Reads up to size bytes of a value into data; answers the bytes read, 0 when the value is missing. */
static ULONG ReadValue( HANDLE key, const WCHAR *name, void *data, ULONG size )
{
    UCHAR buffer[ sizeof( KEY_VALUE_PARTIAL_INFORMATION ) + VX_MAXIMUM_RECORDED_LENGTHS * sizeof( ULONG ) ];
    KEY_VALUE_PARTIAL_INFORMATION *information = (KEY_VALUE_PARTIAL_INFORMATION *)buffer;
    UNICODE_STRING valueName;
    ULONG length = 0;
    RtlInitUnicodeString( &valueName, name );
    if ( !NT_SUCCESS( ZwQueryValueKey( key, &valueName, KeyValuePartialInformation, buffer, sizeof( buffer ), &length ) ) )
        return 0;
    length = information->DataLength < size ? information->DataLength : size;
    RtlCopyMemory( data, information->Data, length );
    return length;
}

/* A REG_DWORD of the key, or fallback when it is missing. */
static ULONG ReadNumber( HANDLE key, const WCHAR *name, ULONG fallback )
{
    ULONG number = 0;
    return ReadValue( key, name, &number, sizeof( number ) ) ? number : fallback;
}

/* A REG_DWORD of the "StandIn" key, or fallback when it or the key is missing. */
static ULONG ReadSetting( const WCHAR *name, ULONG fallback )
{
    HANDLE key;
    ULONG number = fallback;
    if ( NT_SUCCESS( OpenSettings( &key ) ) )
    {
        number = ReadNumber( key, name, fallback );
        ZwClose( key );
    }
    return number;
}

static NTSTATUS WriteValue( HANDLE key, const WCHAR *name, ULONG type, const void *data, ULONG size )
{
    UNICODE_STRING valueName;
    RtlInitUnicodeString( &valueName, name );
    return ZwSetValueKey( key, &valueName, 0, type, (void *)data, size );
}

static void Record( HANDLE key, ULONG code, const void *input, ULONG inputLength, ULONG outputLength )
{
    ULONG lengths[ VX_MAXIMUM_RECORDED_LENGTHS ];
    ULONG count = ReadValue( key, L"OutputLengths", lengths, sizeof( lengths ) ) / sizeof( ULONG );
    WriteValue( key, L"LastCode", REG_DWORD, &code, sizeof( code ) );
    WriteValue( key, L"LastInput", REG_BINARY, input, inputLength );
    if ( count < VX_MAXIMUM_RECORDED_LENGTHS )
    {
        lengths[ count++ ] = outputLength;
        WriteValue( key, L"OutputLengths", REG_BINARY, lengths, count * sizeof( ULONG ) );
    }
}

static NTSTATUS Complete( IRP *irp, NTSTATUS status, ULONG_PTR information )
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest( irp, IO_NO_INCREMENT );
    return status;
}

/* Answers size bytes of answer, cut to the output buffer with STATUS_BUFFER_OVERFLOW. */
static NTSTATUS Answer( IRP *irp, UCHAR *buffer, ULONG outputLength, const UCHAR *answer, ULONG size )
{
    ULONG i;
    for ( i = 0; i < size && i < outputLength; ++i )
        buffer[ i ] = answer ? answer[ i ] : (UCHAR)( i + 1 );
    if ( outputLength < size )
        return Complete( irp, STATUS_BUFFER_OVERFLOW, outputLength );
    return Complete( irp, STATUS_SUCCESS, size );
}

static NTSTATUS NTAPI Succeed( DEVICE_OBJECT *device, IRP *irp )
{
    (void)device;
    return Complete( irp, STATUS_SUCCESS, 0 );
}

static USHORT Get16( const UCHAR *at )
{
    return (USHORT)( at[ 0 ] | at[ 1 ] << 8 );
}

static ULONG Get32( const UCHAR *at )
{
    return (ULONG)at[ 0 ] | (ULONG)at[ 1 ] << 8 | (ULONG)at[ 2 ] << 16 | (ULONG)at[ 3 ] << 24;
}

/* A text of size bytes at text: at least one character, and its only zero
 * character is its last. The name it gives leaves the terminator out. */
static BOOLEAN IsText( const UCHAR *text, ULONG size, UNICODE_STRING *name )
{
    const WCHAR *characters = (const WCHAR *)text;
    ULONG count = size / sizeof( WCHAR );
    ULONG i;
    if ( size % sizeof( WCHAR ) != 0 || count < 2 || characters[ count - 1 ] != 0 )
        return FALSE;
    for ( i = 0; i + 1 < count; ++i )
        if ( characters[ i ] == 0 )
            return FALSE;
    name->Buffer = (WCHAR *)characters;
    name->Length = (USHORT)( ( count - 1 ) * sizeof( WCHAR ) );
    name->MaximumLength = name->Length;
    return TRUE;
}

static NTSTATUS CreateKey( HANDLE *key, HANDLE root, UNICODE_STRING *name )
{
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes( &attributes, name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, NULL );
    return ZwCreateKey( key, KEY_ALL_ACCESS, &attributes, 0, NULL, REG_OPTION_NON_VOLATILE, NULL );
}

static NTSTATUS OpenKey( HANDLE *key, HANDLE root, UNICODE_STRING *name )
{
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes( &attributes, name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, NULL );
    return ZwOpenKey( key, KEY_ALL_ACCESS, &attributes );
}

static void DeleteValue( HANDLE key, const WCHAR *name )
{
    UNICODE_STRING valueName;
    RtlInitUnicodeString( &valueName, name );
    ZwDeleteValueKey( key, &valueName );
}

/* Writes the record of an attach request: Mode, File or Time, the other
 * value deleted, then Auto. */
static NTSTATUS Attach( ULONG mode, UCHAR automatic, UNICODE_STRING *unique, const UCHAR *file, ULONG fileSize )
{
    HANDLE lifeTime;
    HANDLE entry;
    LARGE_INTEGER timeOfDay[ 6 ];
    ULONG flag = 0;
    NTSTATUS status = CreateKey( &lifeTime, NULL, &g_lifeTimePath );
    if ( !NT_SUCCESS( status ) )
        return status;
    status = CreateKey( &entry, lifeTime, unique );
    if ( NT_SUCCESS( status ) )
    {
        status = WriteValue( entry, L"Mode", REG_DWORD, &mode, sizeof( mode ) );
        if ( NT_SUCCESS( status ) && mode == 0 )
        {
            status = WriteValue( entry, L"File", REG_SZ, file, fileSize );
            DeleteValue( entry, L"Time" );
        }
        else if ( NT_SUCCESS( status ) )
        {
            status = ZwQuerySystemInformation( VX_TIME_OF_DAY_INFORMATION, timeOfDay, sizeof( timeOfDay ), NULL );
            if ( NT_SUCCESS( status ) )
                status = WriteValue( entry, L"Time", REG_BINARY, &timeOfDay[ 1 ], sizeof( timeOfDay[ 1 ] ) );
            DeleteValue( entry, L"File" );
        }
        ZwClose( entry );
    }
    if ( NT_SUCCESS( status ) && automatic )
    {
        flag = 1;
        status = WriteValue( lifeTime, L"Auto", REG_DWORD, &flag, sizeof( flag ) );
    }
    else if ( NT_SUCCESS( status ) && !ReadValue( lifeTime, L"Auto", &flag, sizeof( flag ) ) )
    {
        flag = 0;
        status = WriteValue( lifeTime, L"Auto", REG_DWORD, &flag, sizeof( flag ) );
    }
    ZwClose( lifeTime );
    return status;
}

static NTSTATUS Detach( UNICODE_STRING *unique )
{
    HANDLE lifeTime;
    HANDLE entry;
    NTSTATUS status = OpenKey( &lifeTime, NULL, &g_lifeTimePath );
    if ( !NT_SUCCESS( status ) )
        return status;
    status = OpenKey( &entry, lifeTime, unique );
    if ( NT_SUCCESS( status ) )
    {
        status = ZwDeleteKey( entry );
        ZwClose( entry );
    }
    ZwClose( lifeTime );
    return status;
}

/* A request of the usage code: an attach when it parses as one, a detach
 * when it is one text, anything else refused. */
static NTSTATUS Usage( const UCHAR *request, ULONG size )
{
    UNICODE_STRING unique;
    UNICODE_STRING file;
    ULONG mode;
    ULONG uniqueSize;
    ULONG fileSize;
    if ( IsText( request, size, &unique ) )
        return Detach( &unique );
    if ( size < VX_HEADER_SIZE )
        return STATUS_INVALID_PARAMETER;
    mode = Get32( request );
    uniqueSize = Get16( request + 10 );
    fileSize = Get16( request + 14 );
    if ( mode > 1 || request[ 5 ] || request[ 6 ] || request[ 7 ] || Get16( request + 8 ) != VX_HEADER_SIZE )
        return STATUS_INVALID_PARAMETER;
    if ( Get16( request + 12 ) != ( mode == 0 ? VX_HEADER_SIZE : 0 ) || ( mode == 1 && fileSize != 0 ) )
        return STATUS_INVALID_PARAMETER;
    if ( size != VX_HEADER_SIZE + uniqueSize + fileSize || !IsText( request + VX_HEADER_SIZE, uniqueSize, &unique ) )
        return STATUS_INVALID_PARAMETER;
    if ( mode == 0 && !IsText( request + VX_HEADER_SIZE + uniqueSize, fileSize, &file ) )
        return STATUS_INVALID_PARAMETER;
    return Attach( mode, request[ 4 ], &unique, request + VX_HEADER_SIZE + uniqueSize, fileSize );
}

/* The version answer, as the settings choose it; answers its size. */
static ULONG Version( HANDLE key, UCHAR *answer )
{
    static const WCHAR *const words[] = { L"VersionMajor", L"VersionMinor", L"BuildFlags", L"TargetMajor",
                                          L"TargetMinor" };
    ULONG size = ReadNumber( key, L"VersionSize", VX_VERSION_ANSWER_SIZE );
    ULONG i;
    RtlZeroMemory( answer, VX_VERSION_ANSWER_ROOM );
    for ( i = 0; i < sizeof( words ) / sizeof( words[ 0 ] ); ++i )
    {
        const ULONG word = ReadNumber( key, words[ i ], 0 );
        RtlCopyMemory( answer + 4 * i, &word, sizeof( word ) );
    }
    return size < VX_VERSION_ANSWER_ROOM ? size : VX_VERSION_ANSWER_ROOM;
}

static NTSTATUS NTAPI DeviceControl( DEVICE_OBJECT *device, IRP *irp )
{
    IO_STACK_LOCATION *stack = IoGetCurrentIrpStackLocation( irp );
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    UCHAR *buffer = (UCHAR *)irp->AssociatedIrp.SystemBuffer;
    UCHAR version[ VX_VERSION_ANSWER_ROOM ];
    ULONG versionSize = 0;
    ULONG status = 0;
    ULONG answer = 0;
    HANDLE key;
    (void)device;

    if ( ( code & 3 ) != METHOD_BUFFERED )
        return Complete( irp, STATUS_INVALID_DEVICE_REQUEST, 0 );

    if ( NT_SUCCESS( OpenSettings( &key ) ) )
    {
        /* The input shares the system buffer with the output: record it first. */
        Record( key, code, buffer, inputLength, outputLength );
        status = ReadNumber( key, L"Status", 0 );
        answer = ReadNumber( key, L"OutputSize", 0 );
        if ( VX_VERSION_CODE != 0 && code == VX_VERSION_CODE )
            versionSize = Version( key, version );
        ZwClose( key );
    }

    if ( status != 0 )
        return Complete( irp, (NTSTATUS)status, 0 );
    if ( code == VX_USAGE_CODE )
        return Complete( irp, Usage( buffer, inputLength ), 0 );
    if ( VX_VERSION_CODE != 0 && code == VX_VERSION_CODE )
        return Answer( irp, buffer, outputLength, version, versionSize );
    return Answer( irp, buffer, outputLength, NULL, answer );
}

/* What DriverEntry created, for the unload routine to remove. */
static BOOLEAN g_statusLinkCreated;
static BOOLEAN g_usageLinkCreated;

static void RemoveAll( DRIVER_OBJECT *driver )
{
    UNICODE_STRING link;
    if ( g_usageLinkCreated )
    {
        RtlInitUnicodeString( &link, UsageLinkName );
        IoDeleteSymbolicLink( &link );
    }
    if ( g_statusLinkCreated )
    {
        RtlInitUnicodeString( &link, LinkName );
        IoDeleteSymbolicLink( &link );
    }
    g_usageLinkCreated = FALSE;
    g_statusLinkCreated = FALSE;
    if ( driver->DeviceObject )
        IoDeleteDevice( driver->DeviceObject );
    FreePath( &g_settingsPath );
    FreePath( &g_lifeTimePath );
}

static void NTAPI Unload( DRIVER_OBJECT *driver )
{
    const ULONG delay = ReadSetting( L"UnloadDelay", 0 );
    if ( delay )
    {
        LARGE_INTEGER interval;
        /* Relative, in 100-nanosecond units. */
        interval.QuadPart = -(LONGLONG)delay * 10000;
        KeDelayExecutionThread( KernelMode, FALSE, &interval );
    }
    RemoveAll( driver );
}

NTSTATUS NTAPI DriverEntry( DRIVER_OBJECT *driver, UNICODE_STRING *registryPath )
{
    UNICODE_STRING name;
    UNICODE_STRING link;
    DEVICE_OBJECT *device = NULL;
    NTSTATUS status = MakePath( &g_settingsPath, registryPath, SettingsKeyName, sizeof( SettingsKeyName ) );
    if ( NT_SUCCESS( status ) )
        status = MakePath( &g_lifeTimePath, registryPath, LifeTimeKeyName, sizeof( LifeTimeKeyName ) );
    if ( !NT_SUCCESS( status ) )
    {
        RemoveAll( driver );
        return status;
    }

    driver->MajorFunction[ IRP_MJ_CREATE ] = Succeed;
    driver->MajorFunction[ IRP_MJ_CLEANUP ] = Succeed;
    driver->MajorFunction[ IRP_MJ_CLOSE ] = Succeed;
    driver->MajorFunction[ IRP_MJ_DEVICE_CONTROL ] = DeviceControl;
    driver->DriverUnload = ReadSetting( L"NoUnload", 0 ) ? NULL : Unload;

    RtlInitUnicodeString( &name, DeviceName );
    status = IoCreateDevice( driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device );
    if ( NT_SUCCESS( status ) )
    {
        RtlInitUnicodeString( &link, UsageLinkName );
        status = IoCreateSymbolicLink( &link, &name );
        g_usageLinkCreated = NT_SUCCESS( status );
    }
    if ( NT_SUCCESS( status ) && !ReadSetting( L"NoStatusDevice", 0 ) )
    {
        RtlInitUnicodeString( &link, LinkName );
        status = IoCreateSymbolicLink( &link, &name );
        g_statusLinkCreated = NT_SUCCESS( status );
    }
    if ( !NT_SUCCESS( status ) )
        RemoveAll( driver );
    return status;
}
