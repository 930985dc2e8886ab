// Service registrations against Wine's service control manager and registry.
// Each test owns its services; entries are arranged and read with the plain
// Win32 calls (RegistrationTestSupport.h), running ones come from the
// stand-in service of tests/standins/service.
#include "RegistrationTestSupport.h"
#include "support/Assertions.h"

#include "drivermanagement/BaseServiceRegistration.h"
#include "foundation/UApi.h"
#include "system/RegistryKey.h"

#include <typeinfo>

using DriverManagement::BaseObject;
using DriverManagement::BaseServiceRegistration;
using DriverManagement::InstallResult;
using DriverManagement::RemoveResult;
using LCommon::System::RegistryKey;
using LCommon::System::ServiceControl::Service;
using RegistrationTest::Description;
using RegistrationTest::Entry;
using RegistrationTest::KeyExists;
using RegistrationTest::MissingFunction;
using RegistrationTest::Narrow;
using RegistrationTest::ReadNumber;
using RegistrationTest::ReadText;
using RegistrationTest::ServiceExists;
using RegistrationTest::ServicesKey;
using VxTest::ReadServiceValue;
using RegistrationTest::Strings;
using RegistrationTest::Upper;
using RegistryTest::Text;

namespace {

// The buffer starts zeroed, so if the variable is missing the check records a failure without
// stopping the test and the function returns an empty string. Callers build expected paths from
// the result, so their own comparisons follow the machine's real Windows directory instead of
// assuming one.
std::wstring SystemRoot()
{
    wchar_t value[ MAX_PATH ] = {};
    EXPECT_NE( ::GetEnvironmentVariableW( L"SystemRoot", value, MAX_PATH ), 0u );
    return value;
}

// The form that driver paths are normalized to. The trailing backslash belongs to it, so tests
// append a bare file name directly.
const wchar_t DriversDirectory[] = L"\\SystemRoot\\system32\\drivers\\";

// A kernel driver as the catalogue registers one (started on demand here).
Entry DriverEntry( const std::wstring &name )
{
    // The path is deliberately relative: it equals an entry configured with DriversDirectory plus
    // the file name only after normalization. Tests that need a difference copy this entry and
    // change single fields, so a new default here shifts the baseline of all of them.
    return Entry{ name + L" display", SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                  L"system32\\drivers\\" + name + L".sys", L"DmRegTestGroup", {}, L"" };
}

// An own-process service that never starts.
Entry OwnProcessEntry( const std::wstring &name )
{
    // The path is absolute and carries an argument, so it is a command line rather than a mere
    // file name. Group, dependencies and account stay empty, which means nothing is asked for in
    // those settings.
    return Entry{ name + L" display", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                  L"C:\\DmRegTest\\" + name + L".exe svc", L"", {}, L"" };
}

// Turns the plain settings into the object under test. Settings left empty reach the constructor
// as empty strings or an empty list, not as null, and the up-to-date tests below depend on such
// settings matching whatever is configured. The description is separate because Entry has no field
// for it.
LPtrRef< BaseServiceRegistration > Registration( const std::wstring &name, const Entry &entry,
                                                 const std::wstring &description = std::wstring() )
{
    return LPtrRef< BaseServiceRegistration >( new BaseServiceRegistration(
        name.c_str(), entry.displayName.c_str(), description.c_str(), static_cast< Service::Type >( entry.type ),
        static_cast< Service::StartType >( entry.startType ),
        static_cast< Service::ErrorControlType >( entry.errorControl ), entry.binaryPath.c_str(),
        entry.loadOrderGroup.c_str(), Strings( entry.dependencies ), entry.account.c_str(), L"" ) );
}

// The entry's settings as the registry holds them.
void ExpectEntry( const std::wstring &name, const Entry &entry )
{
    // The checks are non-fatal, so one run shows each setting that is wrong. Dependencies, account
    // and description are not covered here; tests that care about them read those values
    // themselves.
    EXPECT_EQ( ReadText( name, L"DisplayName" ), entry.displayName );
    EXPECT_EQ( ReadNumber( name, L"Type" ), entry.type );
    EXPECT_EQ( ReadNumber( name, L"Start" ), entry.startType );
    EXPECT_EQ( ReadNumber( name, L"ErrorControl" ), entry.errorControl );
    // The path is compared as written, without normalization. An entry asked for with
    // system32\drivers\x.sys must therefore be stored in exactly that form, although the
    // up-to-date comparison would accept other spellings of it.
    EXPECT_EQ( ReadText( name, L"ImagePath" ), entry.binaryPath );
    EXPECT_EQ( ReadText( name, L"Group" ), entry.loadOrderGroup.empty() ? L"<none>" : entry.loadOrderGroup );
}

// One fixture class under several names: the test framework takes the suite name from the name
// given to TEST_F, so each group of tests can be reported and filtered separately while sharing
// set-up and clean-up.
typedef RegistrationTest::ServiceFixture ServiceRegistrationUpToDateTest;
typedef RegistrationTest::ServiceFixture ServiceRegistrationDependencyTest;
typedef RegistrationTest::ServiceFixture ServiceRegistrationInstallTest;
typedef RegistrationTest::ServiceFixture ServiceRegistrationRemoveTest;
typedef RegistrationTest::ServiceFixture ServiceRegistrationKeyTest;

} // namespace

// --- image paths -------------------------------------------------------------------

TEST( ServiceRegistrationNormalizeTest, ImagePaths )
{
    // Two base entries are enough because the service type selects the rule: drivers have their
    // path brought to the drivers directory, other services only have environment references
    // expanded. No service is created, so a fixed name is fine.
    const Entry driver = DriverEntry( L"DmRegNormalize" );
    const Entry ownProcess = OwnProcessEntry( L"DmRegNormalize" );
    const std::wstring drivers = DriversDirectory;
    const std::wstring root = SystemRoot();
    struct Row
    {
        // A reference, so the two entries above must outlive the table.
        const Entry &entry;
        std::wstring path;
        std::wstring expected;
    };
    const Row rows[] = {
        { driver, L"vxlnk03.sys", drivers + L"vxlnk03.sys" },
        { driver, L"drivers\\vxlnk03.sys", drivers + L"vxlnk03.sys" },
        { driver, L"system32\\drivers\\vxlnk03.sys", drivers + L"vxlnk03.sys" },
        { driver, L"\\SystemRoot\\system32\\drivers\\vxlnk03.sys", drivers + L"vxlnk03.sys" },
        // The directories in any letter case; the file name as it stands.
        { driver, L"SYSTEM32\\Drivers\\VXLNK03.SYS", drivers + L"VXLNK03.SYS" },
        { driver, L"\\systemroot\\SYSTEM32\\DRIVERS\\vxlnk03.sys", drivers + L"vxlnk03.sys" },
        // Backslashes repeated, leading or trailing.
        { driver, L"\\vxlnk03.sys", drivers + L"vxlnk03.sys" },
        { driver, L"system32\\\\drivers\\vxlnk03.sys\\", drivers + L"vxlnk03.sys" },
        // Anything else stays as it is.
        { driver, root + L"\\system32\\drivers\\vxlnk03.sys", root + L"\\system32\\drivers\\vxlnk03.sys" },
        { driver, L"%SystemRoot%\\system32\\drivers\\vxlnk03.sys", L"%SystemRoot%\\system32\\drivers\\vxlnk03.sys" },
        { driver, L"C:\\vxlnk03.sys", L"C:\\vxlnk03.sys" },
        { driver, L"other\\vxlnk03.sys", L"other\\vxlnk03.sys" },
        { driver, L"system32\\other\\vxlnk03.sys", L"system32\\other\\vxlnk03.sys" },
        { driver, L"drivers\\system32\\vxlnk03.sys", L"drivers\\system32\\vxlnk03.sys" },
        { driver, L"\\SystemRoot\\system32\\drivers\\sub\\vxlnk03.sys",
          L"\\SystemRoot\\system32\\drivers\\sub\\vxlnk03.sys" },
        { driver, L"\\??\\C:\\vxlnk03.sys", L"\\??\\C:\\vxlnk03.sys" },
        { driver, L"\\\\", L"\\\\" },
        { driver, L"", L"" },
        // Other services: only the environment references are expanded.
        { ownProcess, L"%SystemRoot%\\system32\\vxclean01.exe svc", root + L"\\system32\\vxclean01.exe svc" },
        { ownProcess, L"vxlnk03.sys", L"vxlnk03.sys" },
        { ownProcess, L"\\SystemRoot\\system32\\drivers\\vxlnk03.sys", L"\\SystemRoot\\system32\\drivers\\vxlnk03.sys" },
    };
    for ( const Row &row : rows )
    {
        const LUnicodeString normalized =
            Registration( L"DmRegNormalize", row.entry )->NormalizeImagePath( row.path.c_str() );
        // The message carries type, input and result, since the line number is the same for each
        // row of the table.
        EXPECT_TRUE( normalized.IsSame( row.expected.c_str() ) )
            << "type " << row.entry.type << ", " << Narrow( row.path ) << " gave " << Narrow( Text( normalized ) );
    }
}

// --- the up-to-date comparison ------------------------------------------------------

TEST_F( ServiceRegistrationUpToDateTest, AMissingEntry )
{
    const std::wstring name = Name();
    const LPtrRef< BaseServiceRegistration > registration = Registration( name, DriverEntry( name ) );
    // A missing service is an ordinary answer of 0 for all three questions; an exception from any
    // of them would fail the test.
    EXPECT_EQ( registration->IsInstalled(), 0u );
    EXPECT_EQ( registration->IsInstalledUpToDate(), 0u );
    EXPECT_EQ( registration->IsRegistryKeyExist(), 0u );
}

// One setting at a time differs between the registration and the entry.
TEST_F( ServiceRegistrationUpToDateTest, OneDifferenceAtATime )
{
    // A plain function pointer, so the lambdas in the table cannot capture anything. The service
    // name is only known inside the loop, which is why each change receives it as an argument.
    typedef void ( *Change )( Entry &entry, const std::wstring &name );
    // Leaves the entry as it is, for the side of a row that keeps the base settings.
    const Change same = []( Entry &, const std::wstring & ) {};
    struct Row
    {
        const char *what;
        bool ownProcess;
        // Applied to what the registration asks for; the next field is applied to what the service
        // manager is given.
        Change registration;
        Change configured;
        unsigned int expected;
    };
    // A setting left empty in the registration matches anything, but a setting asked for and
    // missing from the entry counts as a difference. Display names and load order groups are
    // compared with letter case, paths and accounts without. Paths are normalized first: for a
    // service n, asking for n.sys becomes \SystemRoot\system32\drivers\n.sys, which equals the
    // configured \SystemRoot\system32\drivers\N.SYS apart from case, so the answer is 1. The same
    // short form asked for by an own-process service is not completed, and the answer is 0.
    const Row rows[] = {
        { "the same settings", false, same, same, 1 },
        { "a display name in another letter case", false, same,
          []( Entry &e, const std::wstring &n ) { e.displayName = n + L" Display"; }, 0 },
        { "no display name asked for", false, []( Entry &e, const std::wstring & ) { e.displayName.clear(); },
          []( Entry &e, const std::wstring &n ) { e.displayName = n + L" other"; }, 1 },
        { "another start type", false, same, []( Entry &e, const std::wstring & ) { e.startType = SERVICE_DISABLED; }, 0 },
        { "another error control", false, same,
          []( Entry &e, const std::wstring & ) { e.errorControl = SERVICE_ERROR_SEVERE; }, 0 },
        // The path would match as an own process's path too.
        { "another service type", false,
          []( Entry &e, const std::wstring & ) { e.type = SERVICE_WIN32_OWN_PROCESS; }, same, 0 },
        { "the file name alone", false,
          []( Entry &e, const std::wstring &n ) { e.binaryPath = n + L".sys"; },
          []( Entry &e, const std::wstring &n ) { e.binaryPath = DriversDirectory + Upper( n ) + L".SYS"; }, 1 },
        { "drivers\\ and the file name", false,
          []( Entry &e, const std::wstring &n ) { e.binaryPath = L"drivers\\" + n + L".sys"; },
          []( Entry &e, const std::wstring &n ) { e.binaryPath = DriversDirectory + Upper( n ) + L".SYS"; }, 1 },
        { "system32\\drivers\\ and the file name", false, same,
          []( Entry &e, const std::wstring &n ) { e.binaryPath = DriversDirectory + Upper( n ) + L".SYS"; }, 1 },
        { "the full \\SystemRoot path", false,
          []( Entry &e, const std::wstring &n ) { e.binaryPath = DriversDirectory + n + L".sys"; },
          []( Entry &e, const std::wstring &n ) { e.binaryPath = DriversDirectory + Upper( n ) + L".SYS"; }, 1 },
        { "a path with a drive letter", false,
          []( Entry &e, const std::wstring &n ) { e.binaryPath = SystemRoot() + L"\\system32\\drivers\\" + n + L".sys"; },
          []( Entry &e, const std::wstring &n ) { e.binaryPath = DriversDirectory + n + L".sys"; }, 0 },
        { "a path beginning with %SystemRoot%", false,
          []( Entry &e, const std::wstring &n ) { e.binaryPath = L"%SystemRoot%\\system32\\drivers\\" + n + L".sys"; },
          []( Entry &e, const std::wstring &n ) { e.binaryPath = DriversDirectory + n + L".sys"; }, 0 },
        { "another file", false, []( Entry &e, const std::wstring & ) { e.binaryPath = L"drivers\\other.sys"; }, same,
          0 },
        { "no image path asked for", false, []( Entry &e, const std::wstring & ) { e.binaryPath.clear(); },
          []( Entry &e, const std::wstring & ) { e.binaryPath = L"C:\\DmRegTest\\elsewhere.sys"; }, 1 },
        { "a load order group in another letter case", false, same,
          []( Entry &e, const std::wstring & ) { e.loadOrderGroup = L"dmregtestgroup"; }, 0 },
        { "no load order group asked for", false, []( Entry &e, const std::wstring & ) { e.loadOrderGroup.clear(); },
          same, 1 },
        { "no load order group configured", false, same,
          []( Entry &e, const std::wstring & ) { e.loadOrderGroup.clear(); }, 0 },
        // Wine reports the configured list as a lone zero, Windows as the
        // list itself: neither may count when none is asked for.
        { "no dependencies asked for", false, same,
          []( Entry &e, const std::wstring & ) { e.dependencies = { L"DmRegTestDepA" }; }, 1 },
        // Created without an account, an own-process service runs as
        // LocalSystem, on Wine as on Windows.
        { "an account in another letter case", true,
          []( Entry &e, const std::wstring & ) { e.account = L"localsystem"; }, same, 1 },
        { "another account", true, []( Entry &e, const std::wstring & ) { e.account = L".\\DmRegTestUser"; }, same, 0 },
        { "a path with %SystemRoot% expanded", true,
          []( Entry &e, const std::wstring &n ) { e.binaryPath = L"%SystemRoot%\\DmRegTest\\" + n + L".exe svc"; },
          []( Entry &e, const std::wstring &n ) { e.binaryPath = SystemRoot() + L"\\DmRegTest\\" + Upper( n ) + L".EXE svc"; },
          1 },
        { "the drivers directory's forms for an own process", true,
          []( Entry &e, const std::wstring &n ) { e.binaryPath = n + L".exe"; },
          []( Entry &e, const std::wstring &n ) { e.binaryPath = DriversDirectory + n + L".exe"; }, 0 },
    };
    // Gives each row its own service, with names ending in _0, _1 and so on, so the entry of one
    // row cannot influence the next.
    unsigned int index = 0;
    for ( const Row &row : rows )
    {
        // Adds the row's description to a failure inside the loop body.
        SCOPED_TRACE( row.what );
        const std::wstring name = Name( L"_" + std::to_wstring( index++ ) );
        Entry asked = row.ownProcess ? OwnProcessEntry( name ) : DriverEntry( name );
        // Copied before either change runs, so the two sides differ only by what the row itself
        // alters.
        Entry configured = asked;
        row.registration( asked, name );
        row.configured( configured, name );
        // The entry is made with plain Win32 calls, not with Install, so a mistake shared by
        // installing and comparing could not hide itself.
        CreateEntry( name, configured );
        EXPECT_EQ( Registration( name, asked )->IsInstalledUpToDate(), row.expected );
    }
}

TEST_F( ServiceRegistrationUpToDateTest, TheDescriptionIsNotCompared )
{
    // A new description alone does not count as a difference. Install then stops at UpToDate and
    // the configured text stays, so changing a description in the code does not reach machines
    // where the service already exists.
    const std::wstring name = Name();
    CreateEntry( name, DriverEntry( name ), L"DmRegTest configured description" );
    const LPtrRef< BaseServiceRegistration > registration =
        Registration( name, DriverEntry( name ), L"DmRegTest another description" );
    EXPECT_EQ( registration->IsInstalledUpToDate(), 1u );
    EXPECT_EQ( registration->Install( 0 ), InstallResult::UpToDate );
    EXPECT_EQ( Description( name ), L"DmRegTest configured description" );
}

// --- dependencies -------------------------------------------------------------------

TEST_F( ServiceRegistrationDependencyTest, WineReportsNoDependencies )
{
    const std::wstring name = Name();
    // Apart from the dependencies these are settings that compare as equal, so the two answers
    // below depend on the dependency list alone.
    Entry entry = DriverEntry( name );
    entry.dependencies = { L"DmRegTestDepA", L"DmRegTestDepB" };
    CreateEntry( name, entry );
    // The registry holds the list...
    EXPECT_EQ( ReadServiceValue( name, L"DependOnService" ).units, std::wstring( L"DmRegTestDepA\0DmRegTestDepB\0\0", 29 ) );
    // ...but Wine's QueryServiceConfigW reports none (a lone zero), so a
    // registration that asks for them is not up to date on Wine; on Windows
    // it is. The comparison as Windows's reports meet it follows below.
    EXPECT_EQ( Registration( name, entry )->IsInstalledUpToDate(), 0u );
    // Same entry, but nothing is asked for any more: the answer turns to 1, which shows that the
    // dependencies caused the 0 before.
    entry.dependencies.clear();
    EXPECT_EQ( Registration( name, entry )->IsInstalledUpToDate(), 1u );
}

// Wine reports no configuration with dependencies, so the comparison is shown
// on configuration records laid out as Windows's QueryServiceConfigW reports
// them: the names one after another, each ended by a zero, then one more zero
// (a service without dependencies: a lone zero).
TEST( ServiceRegistrationDependencyRecordTest, NamesAreComparedInTheirPlaces )
{
    // Only names the registration; no service of this name is created, because the configuration
    // is handed over directly.
    const std::wstring name = L"DmRegDependencies";
    const Entry entry = DriverEntry( name );
    struct Row
    {
        std::vector< std::wstring > asked;
        // Holds embedded zeros, so each value is built with an explicit length. Without it the
        // string would end at the first name. Two names of 9 characters give 9+1+9+1+1 = 21.
        std::wstring reported;
        unsigned int expected;
    };
    // Letter case is ignored, but order and number must agree: a swapped pair, an additional third
    // name and a missing second one each give 0. The leading + that marks a group is part of the
    // name, so +DmRegGroup does not match a service called DmRegGroup.
    const Row rows[] = {
        { { L"DmRegDepA", L"DmRegDepB" }, std::wstring( L"dmregdepa\0DMREGDEPB\0\0", 21 ), 1 },
        { { L"DmRegDepA", L"DmRegDepB" }, std::wstring( L"DmRegDepB\0DmRegDepA\0\0", 21 ), 0 },
        { { L"DmRegDepA", L"DmRegDepB" }, std::wstring( L"DmRegDepA\0DmRegDepB\0DmRegDepC\0\0", 31 ), 0 },
        { { L"DmRegDepA", L"DmRegDepB" }, std::wstring( L"DmRegDepA\0\0", 11 ), 0 },
        { { L"DmRegDepA", L"DmRegDepB" }, std::wstring( L"\0", 1 ), 0 },
        { { L"DmRegDepA", L"+DmRegGroup" }, std::wstring( L"DmRegDepA\0+dmreggroup\0\0", 23 ), 1 },
        { { L"+DmRegGroup" }, std::wstring( L"DmRegGroup\0\0", 12 ), 0 },
        // None asked for: whatever is reported.
        { {}, std::wstring( L"DmRegDepB\0DmRegDepA\0\0", 21 ), 1 },
    };
    for ( const Row &row : rows )
    {
        Entry asked = entry;
        asked.dependencies = row.asked;
        // A writable copy, since the record takes a non-const pointer. The record only points at
        // its strings, so they all have to live until the comparison is done.
        std::wstring reported = row.reported;
        // Every field other than the dependencies is filled from the entry the registration is
        // built from, or left empty as it is there. The result therefore hangs on the dependency
        // list alone; a field that differed would make the rows expecting 0 pass for the wrong
        // reason.
        QUERY_SERVICE_CONFIGW record = {};
        record.dwServiceType = entry.type;
        record.dwStartType = entry.startType;
        record.dwErrorControl = entry.errorControl;
        record.lpBinaryPathName = const_cast< wchar_t * >( entry.binaryPath.c_str() );
        record.lpLoadOrderGroup = const_cast< wchar_t * >( entry.loadOrderGroup.c_str() );
        // Points at the first character of the whole buffer, so a reader can go past the zero
        // after each name up to the closing empty one.
        record.lpDependencies = &reported[ 0 ];
        record.lpServiceStartName = const_cast< wchar_t * >( L"" );
        record.lpDisplayName = const_cast< wchar_t * >( entry.displayName.c_str() );
        const Service::Config config( record );
        EXPECT_EQ( Registration( name, asked )->IsConfigUpToDate( config ), row.expected )
            << row.asked.size() << " asked, reported " << Narrow( reported );
    }
}

// --- install ------------------------------------------------------------------------

TEST_F( ServiceRegistrationInstallTest, InstallCreatesTheEntryWithItsDescription )
{
    const std::wstring name = Name();
    const Entry entry = DriverEntry( name );
    const LPtrRef< BaseServiceRegistration > registration =
        Registration( name, entry, L"DmRegTest created description" );
    // Fatal on purpose: with an entry already present, Install would answer Updated or UpToDate
    // and the checks after it would mean nothing.
    ASSERT_EQ( registration->IsInstalled(), 0u );
    EXPECT_EQ( registration->Install( 0 ), InstallResult::Installed );
    ExpectEntry( name, entry );
    EXPECT_EQ( Description( name ), L"DmRegTest created description" );
    EXPECT_FALSE( ReadServiceValue( name, L"WOW64" ).present );
    // The same object answered 0 before the install, so the answer has to follow the service
    // manager's present state and not an earlier result.
    EXPECT_EQ( registration->IsInstalled(), 1u );
    EXPECT_EQ( registration->IsInstalledUpToDate(), 1u );
    EXPECT_EQ( registration->IsRegistryKeyExist(), 1u );
    // What Install writes must compare as equal to what was asked for, otherwise each later
    // install would update the service again.
    EXPECT_EQ( registration->Install( 0 ), InstallResult::UpToDate );
}

TEST_F( ServiceRegistrationInstallTest, InstallPassesDependenciesAndAccount )
{
    const std::wstring name = Name();
    Entry entry = OwnProcessEntry( name );
    // Both kinds go in as one list. The service manager sorts them by the leading +, storing
    // groups under a value of their own and without the sign.
    entry.dependencies = { L"DmRegTestDepA", L"+DmRegTestGroup" };
    entry.account = L"LocalSystem";
    EXPECT_EQ( Registration( name, entry )->Install( 0 ), InstallResult::Installed );
    ExpectEntry( name, entry );
    // Lengths include the zero after the name and the closing one: 13+2 = 15 here, and 14+2 = 16
    // for the group.
    EXPECT_EQ( ReadServiceValue( name, L"DependOnService" ).units, std::wstring( L"DmRegTestDepA\0\0", 15 ) );
    EXPECT_EQ( ReadServiceValue( name, L"DependOnGroup" ).units, std::wstring( L"DmRegTestGroup\0\0", 16 ) );
    EXPECT_EQ( ReadText( name, L"ObjectName" ), L"LocalSystem" );
}

TEST_F( ServiceRegistrationInstallTest, InstallWithoutServiceDescriptions )
{
    const std::wstring name = Name();
    const Entry entry = DriverEntry( name );
    {
        // A system without ChangeServiceConfig2W, for the length of the install.
        MissingFunction< BOOL( WINAPI * )( SC_HANDLE, DWORD, LPVOID ) > missing( LLateBound().ChangeServiceConfig2W );
        // If the function had been absent from the start, the test would pass without having taken
        // anything away.
        ASSERT_TRUE( missing.WasThere() );
        // The missing function costs the description only; the service is still created and the
        // result is still Installed.
        EXPECT_EQ( Registration( name, entry, L"DmRegTest lost description" )->Install( 0 ), InstallResult::Installed );
    }
    ExpectEntry( name, entry );
    EXPECT_EQ( Description( name ), L"<none>" );
}

TEST_F( ServiceRegistrationInstallTest, InstallUpdatesInPlaceAndKeepsTheDescription )
{
    const std::wstring name = Name();
    // Everything ExpectEntry checks is different here except the service type, so a setting that
    // the update forgot would show up as an old value.
    Entry old = DriverEntry( name );
    old.displayName = name + L" old display";
    old.startType = SERVICE_DISABLED;
    old.errorControl = SERVICE_ERROR_IGNORE;
    old.binaryPath = L"C:\\DmRegTest\\old.sys";
    old.loadOrderGroup = L"DmRegTestOldGroup";
    CreateEntry( name, old, L"DmRegTest old description" );

    const Entry entry = DriverEntry( name );
    const LPtrRef< BaseServiceRegistration > registration =
        Registration( name, entry, L"DmRegTest new description" );
    EXPECT_EQ( registration->IsInstalledUpToDate(), 0u );
    // Updated, not Installed: the existing entry is changed rather than deleted and created again.
    EXPECT_EQ( registration->Install( 0 ), InstallResult::Updated );
    ExpectEntry( name, entry );
    // The update leaves the description alone, even though the registration carries a new one. It
    // is written on creation only.
    EXPECT_EQ( Description( name ), L"DmRegTest old description" );
    EXPECT_EQ( registration->Install( 0 ), InstallResult::UpToDate );
}

TEST_F( ServiceRegistrationInstallTest, InstallOverAnEntryMarkedForDeletion )
{
    const std::wstring name = Name();
    Entry old = DriverEntry( name );
    // Serves two purposes. It makes the entry out of date, so that Install has to attempt a change
    // instead of answering UpToDate, and it is the value that shows afterwards that nothing was
    // written.
    old.startType = SERVICE_DISABLED;
    CreateEntry( name, old );
    const Entry entry = DriverEntry( name );
    {
        // The entry stays, marked, while a handle to it is open.
        VxTest::ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_ALL_ACCESS ) );
        // This handle is what keeps the deleted entry in existence. It closes at the end of the
        // block, which is why the refusal is tested inside and the fresh install after it.
        VxTest::ServiceHandle marked( ::OpenServiceW( manager.Get(), name.c_str(), SERVICE_ALL_ACCESS ) );
        ASSERT_TRUE( ::DeleteService( marked.Get() ) );
        try
        {
            Registration( name, entry )->Install( 0 );
            ADD_FAILURE() << "nothing thrown";
        }
        catch ( const BaseObject::NeedRebootImmediatelyException &e )
        {
            // Catching by reference would also accept a derived exception; this pins the exact
            // type.
            EXPECT_EQ( typeid( e ), typeid( BaseObject::NeedRebootImmediatelyException ) );
            EXPECT_TRUE( VxTest::HasRaiseSite( e ) );
            // The exception is a translation, and the error that led to it must stay reachable as
            // its cause.
            EXPECT_NE( e.GetCause(), nullptr );
        }
        catch ( const LBaseException &e )
        {
            // Reports an unexpected library exception by its type and lets the test go on to the
            // state checks below.
            ADD_FAILURE() << typeid( e ).name();
        }
        // Read while the handle is still open, because the key goes away together with the entry.
        EXPECT_EQ( ReadNumber( name, L"Start" ), DWORD( SERVICE_DISABLED ) );
    }
    // The last handle is gone, and the entry with it: a fresh one is created.
    EXPECT_FALSE( ServiceExists( name ) );
    // Installed rather than Updated shows that nothing of the old entry was picked up.
    EXPECT_EQ( Registration( name, entry )->Install( 0 ), InstallResult::Installed );
    ExpectEntry( name, entry );
}

// Windows' window after the last handle of a deleted entry closed: the name
// no longer opens, so IsInstalled answers 0, but CreateServiceW still answers
// 1072 for a while. Wine deletes the entry with its last handle and has no
// such window; the smallest stand-in is a registration that is told the
// entry is missing (as Windows would tell it) while a handle keeps the marked
// entry, for which Wine's CreateServiceW answers 1072 as Windows does.
class RegistrationThatSeesNoEntry : public BaseServiceRegistration
{
public:
    using BaseServiceRegistration::BaseServiceRegistration;
    // Both questions have to be answered with 0: Install then treats the service as absent and
    // goes to creation, not to an update.
    unsigned int IsInstalled() override { return 0; }
    unsigned int IsInstalledUpToDate() override { return 0; }
};

TEST_F( ServiceRegistrationInstallTest, CreateRefusedForAnEntryMarkedForDeletion )
{
    const std::wstring name = Name();
    Entry old = DriverEntry( name );
    // Differs from the start type asked for, so the last check can tell the old entry from a new
    // or changed one.
    old.startType = SERVICE_DISABLED;
    CreateEntry( name, old );
    const Entry entry = DriverEntry( name );
    VxTest::ServiceHandle manager( ::OpenSCManagerW( 0, 0, SC_MANAGER_ALL_ACCESS ) );
    // Held to the end of the test, so the marked entry is there both during Install and for the
    // final read.
    VxTest::ServiceHandle marked( ::OpenServiceW( manager.Get(), name.c_str(), SERVICE_ALL_ACCESS ) );
    ASSERT_TRUE( ::DeleteService( marked.Get() ) );
    // Spelled out because Registration() builds the base class, without the overridden answers.
    // The arguments otherwise match that helper's.
    const LPtrRef< BaseServiceRegistration > registration( new RegistrationThatSeesNoEntry(
        name.c_str(), entry.displayName.c_str(), L"", static_cast< Service::Type >( entry.type ),
        static_cast< Service::StartType >( entry.startType ),
        static_cast< Service::ErrorControlType >( entry.errorControl ), entry.binaryPath.c_str(),
        entry.loadOrderGroup.c_str(), Strings( entry.dependencies ), entry.account.c_str(), L"" ) );
    try
    {
        registration->Install( 0 );
        ADD_FAILURE() << "nothing thrown";
    }
    catch ( const BaseObject::NeedRebootImmediatelyException &e )
    {
        EXPECT_EQ( typeid( e ), typeid( BaseObject::NeedRebootImmediatelyException ) );
        EXPECT_TRUE( VxTest::HasRaiseSite( e ) );
        // Translated from the creation's refusal (the only call this
        // registration reaches).
        EXPECT_NE( e.GetCause(), nullptr );
    }
    catch ( const LBaseException &e )
    {
        ADD_FAILURE() << typeid( e ).name();
    }
    // Nothing made or changed: the old entry, still marked.
    EXPECT_EQ( ReadNumber( name, L"Start" ), DWORD( SERVICE_DISABLED ) );
}

// --- remove -------------------------------------------------------------------------

TEST_F( ServiceRegistrationRemoveTest, RemoveDeletesTheEntry )
{
    const std::wstring name = Name();
    CreateEntry( name, DriverEntry( name ) );
    // With no open handle and no running process the deletion takes effect at once, so both the
    // manager and the registry can be checked right away.
    EXPECT_EQ( Registration( name, DriverEntry( name ) )->Remove( 0 ), RemoveResult::Removed );
    EXPECT_FALSE( ServiceExists( name ) );
    EXPECT_FALSE( KeyExists( ServicesKey + name ) );
    // Removing a service that is already gone is a result of its own, not an error.
    EXPECT_EQ( Registration( name, DriverEntry( name ) )->Remove( 0 ), RemoveResult::NotInstalled );
}

TEST_F( ServiceRegistrationRemoveTest, RemoveOfARunningService )
{
    StandIn::Service &standIn = StandInService();
    // Has to come before the removal: a stopped service would disappear at the first Remove,
    // leaving nothing for the second to find.
    standIn.Start();
    const std::wstring name = standIn.GetName();
    Entry entry = OwnProcessEntry( name );
    entry.binaryPath = standIn.GetImagePath();
    const LPtrRef< BaseServiceRegistration > registration = Registration( name, entry );
    // Marked for deletion; the manager deletes it once it has stopped.
    EXPECT_EQ( registration->Remove( 0 ), RemoveResult::Removed );
    // Remove does not stop the service; it only marks the entry.
    EXPECT_EQ( standIn.GetState(), DWORD( SERVICE_RUNNING ) );
    // The second call meets an entry that is already marked. It is neither an error nor
    // NotInstalled, but tells the caller that a restart is needed to finish the job.
    EXPECT_EQ( registration->Remove( 0 ), RemoveResult::RemovedNeedReboot );
    EXPECT_EQ( standIn.GetState(), DWORD( SERVICE_RUNNING ) );
    EXPECT_TRUE( KeyExists( ServicesKey + name ) );
}

// --- the service's registry key -------------------------------------------------------

TEST_F( ServiceRegistrationKeyTest, RemoveWow64MarkDeletesOnlyTheMark )
{
    struct Row
    {
        const char *what;
        bool key;
        bool mark;
    };
    const Row rows[] = { { "a marked key", true, true }, { "a key without the mark", true, false }, { "no key", false, false } };
    for ( const Row &row : rows )
    {
        SCOPED_TRACE( row.what );
        // Each state gets its own name, so a key from one row cannot be taken for that of another.
        const std::wstring name = Name( row.key ? ( row.mark ? L"_Marked" : L"_Unmarked" ) : L"_NoKey" );
        // Stays null for the row without a key, where the call has to cope with nothing being
        // there.
        std::unique_ptr< RegistryTest::OwnedTree > key;
        if ( row.key )
        {
            key.reset( new RegistryTest::OwnedTree( ServicesKey + name ) );
            // A neighbouring value that must survive, to show that the mark is deleted and not the
            // key or its other contents.
            key->SetNumber( L"", L"Start", 3 );
            if ( row.mark )
                key->SetNumber( L"", L"WOW64", 1 );
        }
        // Must not throw in any of the three rows: a missing mark and a missing key both count as
        // already done.
        Registration( name, DriverEntry( name ) )->RemoveWow64Mark();
        EXPECT_FALSE( ReadServiceValue( name, L"WOW64" ).present );
        // Also catches a call that would create the key while looking for the mark, since the last
        // row expects none.
        EXPECT_EQ( KeyExists( ServicesKey + name ), row.key );
        if ( row.key )
        {
            EXPECT_EQ( ReadNumber( name, L"Start" ), 3u );
        }
    }
}

TEST_F( ServiceRegistrationKeyTest, RemoveWow64MarkPassesOtherErrors )
{
    const std::wstring name = Name();
    RegistryTest::OwnedTree key( ServicesKey + name );
    key.SetNumber( L"", L"WOW64", 1 );
    // Set after the mark is written, because the denial would refuse that write too.
    key.Deny( L"", KEY_SET_VALUE );
    // Only absence is tolerated. A refused deletion has to reach the caller with its Windows
    // error, otherwise the mark would stay behind unnoticed.
    EXPECT_TRUE( VxTest::RaisesWindowsError< RegistryKey::AccessDeniedException >(
        [&] { Registration( name, DriverEntry( name ) )->RemoveWow64Mark(); }, ERROR_ACCESS_DENIED ) );
    key.LiftDenials();
    // The refused call left the mark in place.
    EXPECT_TRUE( ReadServiceValue( name, L"WOW64" ).present );
}

TEST_F( ServiceRegistrationKeyTest, IsRegistryKeyExistLooksAtTheKeyAlone )
{
    // A key the manager does not know as a service (it reads the keys at its start).
    const std::wstring name = Name();
    // Written straight to the registry without telling the service manager, which makes the two
    // sources disagree.
    RegistryTest::OwnedTree key( ServicesKey + name );
    const LPtrRef< BaseServiceRegistration > registration = Registration( name, DriverEntry( name ) );
    EXPECT_EQ( registration->IsRegistryKeyExist(), 1u );
    // The key is there, yet the answer is 0: this question goes to the service manager, so an
    // existing key alone does not prove that a service is installed.
    EXPECT_EQ( registration->IsInstalled(), 0u );
    EXPECT_EQ( registration->IsInstalledUpToDate(), 0u );
}
