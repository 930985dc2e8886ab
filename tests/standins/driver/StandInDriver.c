/*
 * Stand-in kernel driver: the smallest real driver that the tests load
 * through the service control manager to reach the device code of the
 * program (opening devices, device control requests and their errors,
 * images that cannot be deleted while loaded).
 *
 * One source, built once per device name: VX_DEVICE_NAME (a bare word, such
 * as FileControlTest) names the device. DriverEntry creates \Device\NAME and
 * the links \DosDevices\NAME and \DosDevices\NAMEi, so that both "\\.\NAME"
 * and "\\.\NAMEi" open it; the unload routine removes them again.
 *
 * The test chooses the behaviour through values of the key "StandIn" below
 * the driver's own service key (the registry path DriverEntry receives),
 * read afresh for every request:
 *   Status      REG_DWORD  non-zero: every device control request is failed
 *                          with this NTSTATUS and no output;
 *   OutputSize  REG_DWORD  otherwise the size of the answer, whose byte i is
 *                          (i + 1) & 0xFF. An output buffer smaller than the
 *                          answer receives the first bytes that fit and the
 *                          status STATUS_BUFFER_OVERFLOW (error 234 to the
 *                          caller); a missing value is an empty answer.
 * Every device control request is recorded under the same key before it is
 * answered:
 *   LastCode       REG_DWORD   the control code;
 *   LastInput      REG_BINARY  the input bytes;
 *   OutputLengths  REG_BINARY  the output buffer length of each request, as
 *                              32-bit numbers appended in order (at most 64);
 *                              the test deletes it to start a new record.
 * Only buffered control codes are served; others are refused with
 * STATUS_INVALID_DEVICE_REQUEST. Create, cleanup and close always succeed.
 *
 * New requests are added in DeviceControl, one case per control code, ahead
 * of the chosen answer.
 */
#include <ddk/wdm.h>

#ifndef VX_DEVICE_NAME
#error VX_DEVICE_NAME must name the device of this build
#endif

#define VX_TEXT2( s ) L##s
#define VX_TEXT1( s ) VX_TEXT2( s )
#define VX_STRING( x ) #x
#define VX_WIDE( x ) VX_TEXT1( VX_STRING( x ) )
#define VX_NAME VX_WIDE( VX_DEVICE_NAME )

/* "VxIn" as the pool shows it. */
#define VX_POOL_TAG 0x6E497856u
#define VX_MAXIMUM_RECORDED_LENGTHS 64

static const WCHAR DeviceName[] = L"\\Device\\" VX_NAME;
static const WCHAR LinkName[] = L"\\DosDevices\\" VX_NAME;
static const WCHAR UsageLinkName[] = L"\\DosDevices\\" VX_NAME L"i";
static const WCHAR SettingsKeyName[] = L"\\StandIn";

/* The registry path of the "StandIn" key, copied at DriverEntry. */
static UNICODE_STRING g_settingsPath;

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

static ULONG ReadNumber( HANDLE key, const WCHAR *name )
{
    ULONG number = 0;
    ReadValue( key, name, &number, sizeof( number ) );
    return number;
}

static void WriteValue( HANDLE key, const WCHAR *name, ULONG type, const void *data, ULONG size )
{
    UNICODE_STRING valueName;
    RtlInitUnicodeString( &valueName, name );
    ZwSetValueKey( key, &valueName, 0, type, (void *)data, size );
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

static NTSTATUS NTAPI Succeed( DEVICE_OBJECT *device, IRP *irp )
{
    (void)device;
    return Complete( irp, STATUS_SUCCESS, 0 );
}

static NTSTATUS NTAPI DeviceControl( DEVICE_OBJECT *device, IRP *irp )
{
    IO_STACK_LOCATION *stack = IoGetCurrentIrpStackLocation( irp );
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    UCHAR *buffer = (UCHAR *)irp->AssociatedIrp.SystemBuffer;
    ULONG status = 0;
    ULONG answer = 0;
    ULONG i;
    HANDLE key;
    (void)device;

    if ( ( code & 3 ) != METHOD_BUFFERED )
        return Complete( irp, STATUS_INVALID_DEVICE_REQUEST, 0 );

    if ( NT_SUCCESS( OpenSettings( &key ) ) )
    {
        /* The input shares the system buffer with the output: record it first. */
        Record( key, code, buffer, inputLength, outputLength );
        status = ReadNumber( key, L"Status" );
        answer = ReadNumber( key, L"OutputSize" );
        ZwClose( key );
    }

    if ( status != 0 )
        return Complete( irp, (NTSTATUS)status, 0 );
    for ( i = 0; i < answer && i < outputLength; ++i )
        buffer[ i ] = (UCHAR)( i + 1 );
    if ( outputLength < answer )
        return Complete( irp, STATUS_BUFFER_OVERFLOW, outputLength );
    return Complete( irp, STATUS_SUCCESS, answer );
}

/* What DriverEntry created, for the unload routine to remove. */
static ULONG g_linksCreated;

static void NTAPI Unload( DRIVER_OBJECT *driver )
{
    UNICODE_STRING link;
    if ( g_linksCreated > 1 )
    {
        RtlInitUnicodeString( &link, UsageLinkName );
        IoDeleteSymbolicLink( &link );
    }
    if ( g_linksCreated > 0 )
    {
        RtlInitUnicodeString( &link, LinkName );
        IoDeleteSymbolicLink( &link );
    }
    g_linksCreated = 0;
    if ( driver->DeviceObject )
        IoDeleteDevice( driver->DeviceObject );
    if ( g_settingsPath.Buffer )
        ExFreePoolWithTag( g_settingsPath.Buffer, VX_POOL_TAG );
    g_settingsPath.Buffer = NULL;
}

NTSTATUS NTAPI DriverEntry( DRIVER_OBJECT *driver, UNICODE_STRING *registryPath )
{
    UNICODE_STRING name;
    UNICODE_STRING link;
    DEVICE_OBJECT *device = NULL;
    NTSTATUS status;
    const USHORT length = (USHORT)( registryPath->Length + sizeof( SettingsKeyName ) );

    g_settingsPath.Buffer = (WCHAR *)ExAllocatePoolWithTag( PagedPool, length, VX_POOL_TAG );
    if ( !g_settingsPath.Buffer )
        return STATUS_INSUFFICIENT_RESOURCES;
    g_settingsPath.Length = 0;
    g_settingsPath.MaximumLength = length;
    RtlAppendUnicodeStringToString( &g_settingsPath, registryPath );
    RtlAppendUnicodeToString( &g_settingsPath, SettingsKeyName );

    driver->MajorFunction[ IRP_MJ_CREATE ] = Succeed;
    driver->MajorFunction[ IRP_MJ_CLEANUP ] = Succeed;
    driver->MajorFunction[ IRP_MJ_CLOSE ] = Succeed;
    driver->MajorFunction[ IRP_MJ_DEVICE_CONTROL ] = DeviceControl;
    driver->DriverUnload = Unload;

    RtlInitUnicodeString( &name, DeviceName );
    status = IoCreateDevice( driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device );
    if ( NT_SUCCESS( status ) )
    {
        RtlInitUnicodeString( &link, LinkName );
        status = IoCreateSymbolicLink( &link, &name );
        g_linksCreated = NT_SUCCESS( status ) ? 1 : 0;
    }
    if ( NT_SUCCESS( status ) )
    {
        RtlInitUnicodeString( &link, UsageLinkName );
        status = IoCreateSymbolicLink( &link, &name );
        g_linksCreated = NT_SUCCESS( status ) ? 2 : 1;
    }
    if ( !NT_SUCCESS( status ) )
        Unload( driver );
    return status;
}
