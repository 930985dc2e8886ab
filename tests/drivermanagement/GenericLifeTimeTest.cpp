// The registry usage lifetime, against Wine's real registry, files and
// drives. The service key is a plain key of the test's own below Services:
// the lifetime never needs the service itself. Applications on other volumes
// than fixed disks lie on the prefix's removable, optical and network drives
// (tools/wine-drives).
#include "LifeTimeTestSupport.h"

#include "TestPaths.h"
#include "support/RegistryLink.h"
#include "drivermanagement/GenericLifeTime.h"
#include "system/File.h"
#include "system/RegistryKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <functional>
#include <memory>
#include <string>

using DriverManagement::BaseLifeTime;
using DriverManagement::GenericLifeTime;
using LCommon::System::File;
using LCommon::System::RegistryKey;
using namespace LifeTimeTests;

namespace {

class GenericLifeTimeTest : public testing::Test
{
protected:
    GenericLifeTimeTest()
        : name( OwnName( L"VxLifeTime_Generic_" ) ), service( ServicesPath + name ), lifeTime( service + L"\\LifeTime" ),
          removable( VX_REMOVABLE_DRIVE ), application( fixed.MakeFile( L"app.exe" ) )
    {
        NamelessKey::Remove( lifeTime );
        NamelessKey::Remove( lifeTime, CutName() );
        Registry::DeleteTree( service );
        Registry::CreateKey( service );
    }
    ~GenericLifeTimeTest() override
    {
        NamelessKey::Remove( lifeTime );
        NamelessKey::Remove( lifeTime, CutName() );
        Registry::DeleteTree( service );
    }

    // A record name with a zero character inside: read as text it is "Rec".
    static std::wstring CutName() { return std::wstring( L"Rec\0ord", 7 ); }

    LPtrRef< GenericLifeTime > Make( const std::wstring &unique, const std::wstring &file )
    {
        return LPtrRef< GenericLifeTime >( new GenericLifeTime( U( name ), U( unique ), U( file ) ) );
    }
    std::wstring Record( const std::wstring &unique ) const { return lifeTime + L"\\" + unique; }

    void FileRecord( const std::wstring &unique, const std::wstring &file )
    {
        Registry::SetNumber( Record( unique ), L"Mode", 0 );
        Registry::SetText( Record( unique ), L"File", file );
    }
    void TimeRecord( const std::wstring &unique, unsigned long long time )
    {
        Registry::SetNumber( Record( unique ), L"Mode", 1 );
        Registry::SetTime( Record( unique ), L"Time", time );
    }

    // The record key of this name, opened by the class under test for the
    // members that take one.
    static LPtrRef< RegistryKey > Open( const std::wstring &path )
    {
        return RegistryKey::LocalMachine()->Open( U( path ), RegistryKey::accessRead );
    }

    const std::wstring name;
    const std::wstring service;
    const std::wstring lifeTime;
    // On the fixed drive C: and on the removable drive.
    ScratchFolder fixed;
    ScratchFolder removable;
    const std::wstring application;
};

// What an operation gave.
enum class Outcome
{
    No,       // answered 0 (or, for Attach and Detach, returned)
    Yes,      // answered 1
    NotFound, // BaseLifeTime::ObjectNotFoundException
    Denied    // RegistryKey::AccessDeniedException, code 5
};

const char *Describe( Outcome outcome )
{
    switch ( outcome )
    {
    case Outcome::No:
        return "0 / returned";
    case Outcome::Yes:
        return "1";
    case Outcome::NotFound:
        return "ObjectNotFoundException";
    case Outcome::Denied:
        return "AccessDeniedException";
    }
    return "?";
}

Outcome OutcomeOf( const std::function< unsigned int() > &operation )
{
    try
    {
        return operation() ? Outcome::Yes : Outcome::No;
    }
    catch ( const BaseLifeTime::ObjectNotFoundException & )
    {
        return Outcome::NotFound;
    }
    catch ( const RegistryKey::AccessDeniedException &e )
    {
        EXPECT_EQ( 5u, e.GetWindowsError() );
        return Outcome::Denied;
    }
}

} // namespace

TEST_F( GenericLifeTimeTest, FailureTable )
{
    struct Situation
    {
        const char *name;
        std::function< void() > arrange;
        // The rows that take the write rights away run their operations as a
        // caller that may read the keys but not write them.
        bool restricted;
        Outcome isAttached, attach, detach, purge, isExpired;
        // What Attach and Detach leave of this application's record.
        bool recordAfterAttach, recordAfterDetach;
    };
    const std::wstring other = fixed / L"other.exe";
    std::vector< std::unique_ptr< WriteProtection > > protections;
    const Situation situations[] = {
        { "service key missing", [ & ] { Registry::DeleteTree( service ); }, false, Outcome::NotFound,
          Outcome::NotFound, Outcome::NotFound, Outcome::NotFound, Outcome::Yes, false, false },
        { "LifeTime missing", [] {}, false, Outcome::No, Outcome::No, Outcome::No, Outcome::No, Outcome::No, true, false },
        { "record key missing",
          [ & ] {
              Registry::SetNumber( lifeTime, L"Auto", 1 );
              TimeRecord( L"Other", Now() );
          },
          false, Outcome::No, Outcome::No, Outcome::No, Outcome::No, Outcome::No, true, false },
        { "no write access",
          [ & ] {
              Registry::SetNumber( lifeTime, L"Auto", 1 );
              // This application's record names another file: Attach must write.
              FileRecord( L"App", other );
              Registry::SetNumber( Record( L"Gone" ), L"Mode", 2 );
              for ( const std::wstring &key : { service, lifeTime, Record( L"App" ), Record( L"Gone" ) } )
                  protections.emplace_back( new WriteProtection( key ) );
          },
          true, Outcome::No, Outcome::Denied, Outcome::Denied, Outcome::Denied, Outcome::No, true, true },
        { "value of the wrong type",
          [ & ] {
              Registry::SetText( lifeTime, L"Auto", L"1" );
              FileRecord( L"App", application );
          },
          false, Outcome::No, Outcome::No, Outcome::No, Outcome::No, Outcome::No, true, false },
    };
    for ( const Situation &situation : situations )
    {
        SCOPED_TRACE( situation.name );
        struct
        {
            const char *name;
            Outcome expected;
            std::function< unsigned int() > operation;
        } const operations[] = {
            { "IsAttached", situation.isAttached, [ & ] { return Make( L"App", application )->IsAttached(); } },
            { "Attach", situation.attach, [ & ] { return Make( L"App", application )->Attach( 0 ), 0u; } },
            { "Detach", situation.detach, [ & ] { return Make( L"App", application )->Detach(), 0u; } },
            { "Purge", situation.purge, [ & ] { return Make( L"", L"" )->Purge(); } },
            { "IsExpired", situation.isExpired, [ & ] { return Make( L"", L"" )->IsExpired(); } },
        };
        for ( const auto &operation : operations )
        {
            SCOPED_TRACE( operation.name );
            Registry::CreateKey( service );
            situation.arrange();
            const std::wstring before = Registry::Dump( service );
            Outcome outcome;
            {
                std::unique_ptr< RestrictedCaller > caller( situation.restricted ? new RestrictedCaller : 0 );
                outcome = OutcomeOf( operation.operation );
            }
            EXPECT_EQ( Describe( operation.expected ), std::string( Describe( outcome ) ) );
            const std::string called = operation.name;
            if ( called == "Attach" && outcome == Outcome::No )
            {
                EXPECT_EQ( situation.recordAfterAttach, Registry::Number( Record( L"App" ), L"Mode" ) == 0 );
                EXPECT_EQ( application, Registry::Text( Record( L"App" ), L"File" ) );
            }
            else if ( called == "Detach" && outcome == Outcome::No )
            {
                EXPECT_EQ( situation.recordAfterDetach, Registry::HasKey( Record( L"App" ) ) );
            }
            else
            {
                // Queries and failed calls change nothing.
                EXPECT_EQ( before, Registry::Dump( service ) );
            }
            // "Auto" of another type survives everything.
            if ( std::string( situation.name ) == "value of the wrong type" )
            {
                EXPECT_EQ( L"1", Registry::Text( lifeTime, L"Auto" ) );
            }
            protections.clear();
            Registry::DeleteTree( service );
        }
    }
}

TEST_F( GenericLifeTimeTest, PreconditionsAreAssertedUniqueNameFirst )
{
    Registry::SetNumber( lifeTime, L"Auto", 1 );
    struct
    {
        const wchar_t *unique;
        const wchar_t *file;
        const char *isAttached;
        const char *attach;
        const char *detach;
    } const cases[] = {
        { L"", L"", "m_unique.Length() != 0", "m_unique.Length() != 0", "m_unique.Length() != 0" },
        { L"", L"C:\\app.exe", "m_unique.Length() != 0", "m_unique.Length() != 0", "m_unique.Length() != 0" },
        { L"App", L"", "m_filePathName.Length() != 0", "m_filePathName.Length() != 0", 0 },
    };
    const std::wstring before = Registry::Dump( service );
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( Narrow( std::wstring( c.unique ) + L" / " + c.file ) );
        const LPtrRef< GenericLifeTime > object = Make( c.unique, c.file );
        EXPECT_TRUE( VxTest::RaisesAssertion( [ & ] { object->IsAttached(); }, c.isAttached ) );
        EXPECT_TRUE( VxTest::RaisesAssertion( [ & ] { object->Attach( 1 ); }, c.attach ) );
        if ( c.detach )
            EXPECT_TRUE( VxTest::RaisesAssertion( [ & ] { object->Detach(); }, c.detach ) );
        else
            object->Detach();
        // Purge and IsExpired need neither name.
        EXPECT_EQ( 1u, object->IsExpired() );
        EXPECT_EQ( 1u, object->Purge() );
        EXPECT_EQ( before, Registry::Dump( service ) );
    }
}

TEST_F( GenericLifeTimeTest, AttachWritesTheRecordOfTheVolume )
{
    ScratchFolder optical( VX_OPTICAL_DRIVE );
    ScratchFolder network( VX_NETWORK_DRIVE );
    struct
    {
        std::wstring file;
        bool fileBound;
    } const cases[] = {
        { application, true },
        { removable / L"app.exe", false },
        { optical / L"app.exe", false },
        { network / L"app.exe", false },
        // A network path is never file-bound; the system is not asked (Wine
        // cannot place a UNC path: GetVolumePathNameW fails with 123 there).
        { L"\\\\server\\share\\app.exe", false },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( Narrow( c.file ) );
        const LPtrRef< GenericLifeTime > object = Make( L"App", c.file );
        // Each attach turns the record of the previous volume into this one's.
        const unsigned long long before = Now();
        object->Attach( 0 );
        const unsigned long long after = Now();
        EXPECT_EQ( c.fileBound ? 0 : 1, Registry::Number( Record( L"App" ), L"Mode" ) );
        EXPECT_EQ( c.fileBound, Registry::HasValue( Record( L"App" ), L"File" ) );
        EXPECT_EQ( !c.fileBound, Registry::HasValue( Record( L"App" ), L"Time" ) );
        if ( c.fileBound )
        {
            EXPECT_EQ( c.file, Registry::Text( Record( L"App" ), L"File" ) );
        }
        else
        {
            const unsigned long long time = Registry::Time( Record( L"App" ), L"Time" );
            EXPECT_LE( before, time );
            EXPECT_GE( after, time );
        }
        EXPECT_EQ( 0, Registry::Number( lifeTime, L"Auto" ) );
        EXPECT_EQ( 1u, object->IsAttached() );
        EXPECT_EQ( std::vector< std::wstring >{ L"App" }, Registry::Childs( lifeTime ) );
    }
    // Back on the fixed drive: the time goes again.
    Make( L"App", application )->Attach( 0 );
    EXPECT_EQ( 0, Registry::Number( Record( L"App" ), L"Mode" ) );
    EXPECT_FALSE( Registry::HasValue( Record( L"App" ), L"Time" ) );
}

TEST_F( GenericLifeTimeTest, AttachSetsTheRemovalFlag )
{
    // "Auto" before, newlyInstalled, "Auto" after (type and text of its bytes).
    struct
    {
        const char *name;
        std::function< void() > arrange;
        unsigned int newlyInstalled;
        long long number;
        const wchar_t *text;
    } const cases[] = {
        { "missing, 0", [] {}, 0, 0, 0 },
        { "missing, 1", [] {}, 1, 1, 0 },
        { "missing, 0x101", [] {}, 0x101, 1, 0 },
        { "0, 1", [ & ] { Registry::SetNumber( lifeTime, L"Auto", 0 ); }, 1, 1, 0 },
        { "1, 0", [ & ] { Registry::SetNumber( lifeTime, L"Auto", 1 ); }, 0, 1, 0 },
        { "7, 0", [ & ] { Registry::SetNumber( lifeTime, L"Auto", 7 ); }, 0, 7, 0 },
        { "text, 0", [ & ] { Registry::SetText( lifeTime, L"Auto", L"1" ); }, 0, -1, L"1" },
        { "text, 1", [ & ] { Registry::SetText( lifeTime, L"Auto", L"1" ); }, 1, 1, 0 },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.name );
        Registry::DeleteTree( lifeTime );
        c.arrange();
        Make( L"App", removable / L"app.exe" )->Attach( c.newlyInstalled );
        EXPECT_EQ( c.number, Registry::Number( lifeTime, L"Auto" ) );
        if ( c.text )
        {
            EXPECT_EQ( c.text, Registry::Text( lifeTime, L"Auto" ) );
        }
    }
}

TEST_F( GenericLifeTimeTest, AttachSkipsARecordAlreadyPresent )
{
    // A correct file-bound record, letters in another case: nothing is
    // written, "Auto" included.
    Registry::SetNumber( lifeTime, L"Auto", 0 );
    std::wstring shouted = application;
    for ( wchar_t &c : shouted )
        c = static_cast< wchar_t >( towupper( c ) );
    FileRecord( L"App", shouted );
    const std::wstring before = Registry::Dump( service );
    EXPECT_EQ( 1u, Make( L"App", application )->IsAttached() );
    EXPECT_EQ( 1u, Make( L"App", application )->IsAlreadyAttached() );
    Make( L"App", application )->Attach( 1 );
    EXPECT_EQ( before, Registry::Dump( service ) );
    // Another file is another application's; the file itself is not looked
    // for by IsAttached.
    EXPECT_EQ( 0u, Make( L"App", fixed / L"gone.exe" )->IsAttached() );
    FileRecord( L"Gone", fixed / L"gone.exe" );
    EXPECT_EQ( 1u, Make( L"Gone", fixed / L"gone.exe" )->IsAttached() );

    // A writer refreshes a time-bound record at every attach.
    const std::wstring file = removable / L"app.exe";
    const unsigned long long old = Now() - ThirtyDays / 2;
    TimeRecord( L"Removable", old );
    EXPECT_EQ( 1u, Make( L"Removable", file )->IsAttached() );
    EXPECT_EQ( 0u, Make( L"Removable", file )->IsAlreadyAttached() );
    Make( L"Removable", file )->Attach( 0 );
    const unsigned long long first = Registry::Time( Record( L"Removable" ), L"Time" );
    EXPECT_LT( old, first );
    ::Sleep( 20 );
    Make( L"Removable", file )->Attach( 0 );
    EXPECT_LT( first, Registry::Time( Record( L"Removable" ), L"Time" ) );
}

TEST_F( GenericLifeTimeTest, ARecordThatMayNotBeWrittenCountsWhileItLives )
{
    const std::wstring file = removable / L"app.exe";
    Registry::SetNumber( lifeTime, L"Auto", 0 );
    struct
    {
        const char *name;
        unsigned long long age;
        unsigned int present;
    } const cases[] = {
        { "live", ThirtyDays / 2, 1 },
        { "expired", ThirtyDays + 10000000, 0 },
    };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.name );
        TimeRecord( L"App", Now() - c.age );
        WriteProtection protection( Record( L"App" ) );
        WriteProtection serviceProtection( service );
        const std::wstring before = Registry::Dump( service );
        RestrictedCaller caller;
        ASSERT_EQ( ERROR_ACCESS_DENIED, RestrictedCaller::OpenForAll( Record( L"App" ) ) );
        EXPECT_EQ( c.present, Make( L"App", file )->IsAlreadyAttached() );
        EXPECT_EQ( c.present, Make( L"App", file )->IsAttached() );
        if ( c.present )
            Make( L"App", file )->Attach( 1 );
        else
            EXPECT_TRUE( VxTest::RaisesWindowsError< RegistryKey::AccessDeniedException >(
                [ & ] { Make( L"App", file )->Attach( 1 ); }, 5 ) );
        EXPECT_EQ( before, Registry::Dump( service ) );
    }
}

TEST_F( GenericLifeTimeTest, AFailedAttachLeavesTheFlagUnwritten )
{
    // The record's values come before "Auto": a record key that refuses them
    // leaves "Auto" missing.
    FileRecord( L"App", fixed / L"other.exe" );
    WriteProtection protection( Record( L"App" ) );
    RestrictedCaller caller;
    EXPECT_TRUE( VxTest::RaisesWindowsError< RegistryKey::AccessDeniedException >(
        [ & ] { Make( L"App", application )->Attach( 1 ); }, 5 ) );
    EXPECT_EQ( fixed / L"other.exe", Registry::Text( Record( L"App" ), L"File" ) );
    EXPECT_FALSE( Registry::HasValue( lifeTime, L"Auto" ) );
}

TEST_F( GenericLifeTimeTest, DetachDeletesTheWholeRecordOnly )
{
    Registry::SetNumber( lifeTime, L"Auto", 1 );
    FileRecord( L"App", application );
    Registry::SetNumber( Record( L"App" ) + L"\\Inner", L"Mode", 0 );
    TimeRecord( L"Other", Now() );
    // The file path is not needed to detach.
    Make( L"App", L"" )->Detach();
    EXPECT_FALSE( Registry::HasKey( Record( L"App" ) ) );
    EXPECT_EQ( std::vector< std::wstring >{ L"Other" }, Registry::Childs( lifeTime ) );
    EXPECT_EQ( 1, Registry::Number( lifeTime, L"Auto" ) );
    // Again: nothing left to delete.
    Make( L"App", L"" )->Detach();
    EXPECT_EQ( std::vector< std::wstring >{ L"Other" }, Registry::Childs( lifeTime ) );
}

TEST_F( GenericLifeTimeTest, ThirtyDaysToTheHundredNanoseconds )
{
    // The core reads the clock in whole milliseconds, as this test does: when
    // both readings around the call agree, the core read that same time.
    struct
    {
        const char *name;
        long long offset; // stored = now - 30 days + offset
        unsigned int expired;
    } const cases[] = {
        { "exactly 30 days", 0, 1 },
        { "100 ns younger", 1, 0 },
        { "100 ns older", -1, 1 },
        { "a day younger", 864000000000ll, 0 },
    };
    TimeRecord( L"App", 0 );
    const LPtrRef< GenericLifeTime > object = Make( L"", L"" );
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.name );
        unsigned int answer = 2;
        bool sameTime = false;
        for ( int attempt = 0; attempt < 100 && !sameTime; ++attempt )
        {
            const unsigned long long now = Now();
            Registry::SetTime( Record( L"App" ), L"Time", now - ThirtyDays + c.offset );
            answer = object->IsExpiredByTime( Open( Record( L"App" ) ) );
            sameTime = Now() == now;
        }
        ASSERT_TRUE( sameTime ) << "the clock moved during every attempt";
        EXPECT_EQ( c.expired, answer );
    }
    // A time in the future keeps the record; one within 30 days of the end of
    // 64 bits wraps around in the unsigned sum and is expired.
    struct
    {
        unsigned long long stored;
        unsigned int expired;
    } const fixedTimes[] = {
        { Now() + ThirtyDays * 1000, 0 },
        { ~0ull - ThirtyDays, 0 },
        { ~0ull - ThirtyDays + 1, 1 },
        { ~0ull, 1 },
        { 0, 1 },
    };
    for ( const auto &c : fixedTimes )
    {
        SCOPED_TRACE( c.stored );
        Registry::SetTime( Record( L"App" ), L"Time", c.stored );
        EXPECT_EQ( c.expired, object->IsExpiredByTime( Open( Record( L"App" ) ) ) );
    }
}

TEST_F( GenericLifeTimeTest, RecordExpiryRules )
{
    const std::wstring present = application;
    const std::wstring gone = fixed / L"gone.exe";
    const std::wstring onRemovable = removable.MakeFile( L"app.exe" );
    // The long form names the same file; the device form (\\.\) reaches it
    // on Wine too, but is not a local drive path.
    const std::wstring longForm = L"\\\\?\\" + present;
    const std::wstring deviceForm = L"\\\\.\\" + present;
    std::wstring forward = present;
    for ( wchar_t &c : forward )
        if ( c == L'\\' )
            c = L'/';
    ASSERT_NE( INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW( deviceForm.c_str() ) ) << "Wine reaches \\\\.\\ paths";
    const std::vector< unsigned char > shortNumber = { 0, 0 };
    const unsigned long long now = Now();
    const std::wstring r = Record( L"App" );
    struct
    {
        const char *name;
        std::function< void() > arrange;
        unsigned int expired;
    } const cases[] = {
        { "no Mode", [ & ] { Registry::SetText( r, L"File", present ); }, 1 },
        { "Mode 2", [ & ] { Registry::SetNumber( r, L"Mode", 2 ); Registry::SetText( r, L"File", present ); }, 1 },
        { "Mode as text", [ & ] { Registry::SetText( r, L"Mode", L"0" ); Registry::SetText( r, L"File", present ); }, 1 },
        { "Mode of 2 bytes", [ & ] { Registry::SetBytes( r, L"Mode", REG_DWORD, shortNumber ); Registry::SetText( r, L"File", present ); }, 1 },
        { "file present", [ & ] { FileRecord( L"App", present ); }, 0 },
        { "file gone", [ & ] { FileRecord( L"App", gone ); }, 1 },
        { "file on a removable drive", [ & ] { FileRecord( L"App", onRemovable ); }, 0 },
        { "long form", [ & ] { FileRecord( L"App", longForm ); }, 0 },
        { "forward slashes", [ & ] { FileRecord( L"App", forward ); }, 0 },
        { "device form", [ & ] { FileRecord( L"App", deviceForm ); }, 1 },
        { "network", [ & ] { FileRecord( L"App", L"\\\\server\\share\\app.exe" ); }, 1 },
        { "network, forward", [ & ] { FileRecord( L"App", L"//server/share/app.exe" ); }, 1 },
        { "network, long form", [ & ] { FileRecord( L"App", L"\\\\?\\UNC\\server\\share\\app.exe" ); }, 1 },
        { "relative", [ & ] { FileRecord( L"App", L"app.exe" ); }, 1 },
        { "drive-relative", [ & ] { FileRecord( L"App", present.substr( 0, 2 ) + present.substr( 3 ) ); }, 1 },
        { "no File", [ & ] { Registry::SetNumber( r, L"Mode", 0 ); }, 1 },
        { "File expandable", [ & ] { Registry::SetNumber( r, L"Mode", 0 ); Registry::SetText( r, L"File", present, REG_EXPAND_SZ ); }, 1 },
        { "time live", [ & ] { TimeRecord( L"App", now ); }, 0 },
        { "no Time", [ & ] { Registry::SetNumber( r, L"Mode", 1 ); }, 1 },
        { "Time of 7 bytes", [ & ] { Registry::SetNumber( r, L"Mode", 1 ); Registry::SetBytes( r, L"Time", REG_BINARY, TimeBytes( now, 7 ) ); }, 1 },
        { "Time of 9 bytes", [ & ] { Registry::SetNumber( r, L"Mode", 1 ); Registry::SetBytes( r, L"Time", REG_BINARY, TimeBytes( now, 9 ) ); }, 1 },
        { "Time as a number", [ & ] { Registry::SetNumber( r, L"Mode", 1 ); Registry::SetNumber( r, L"Time", 1 ); }, 1 },
        { "file-bound with a time", [ & ] { Registry::SetNumber( r, L"Mode", 0 ); Registry::SetTime( r, L"Time", now ); }, 1 },
    };
    Registry::CreateKey( lifeTime );
    const LPtrRef< GenericLifeTime > object = Make( L"", L"" );
    EXPECT_EQ( 1u, object->IsEntryExpired( Open( lifeTime ), L"Missing" ) );
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.name );
        Registry::DeleteTree( Record( L"App" ) );
        Registry::CreateKey( Record( L"App" ) );
        c.arrange();
        EXPECT_EQ( c.expired, object->IsEntryExpired( Open( lifeTime ), L"App" ) );
    }
}

TEST_F( GenericLifeTimeTest, FixedDriveIsAskedOnlyForLocalDrivePaths )
{
    struct
    {
        std::wstring path;
        unsigned int fixed;
    } const cases[] = {
        { application, 1 },
        { L"\\\\?\\" + application, 1 },
        { L"c:/missing/app.exe", 1 },
        { std::wstring( VX_REMOVABLE_DRIVE ) + L"app.exe", 0 },
        { std::wstring( VX_OPTICAL_DRIVE ) + L"app.exe", 0 },
        { std::wstring( VX_NETWORK_DRIVE ) + L"app.exe", 0 },
        { L"\\\\server\\share\\app.exe", 0 },
        { L"\\\\?\\UNC\\server\\share\\app.exe", 0 },
        { L"\\\\.\\" + application, 0 },
        { L"app.exe", 0 },
    };
    const LPtrRef< GenericLifeTime > object = Make( L"", L"" );
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( Narrow( c.path ) );
        EXPECT_EQ( c.fixed, object->IsOnFixedDrive( U( c.path ) ) );
    }
    // An undefined drive: the volume query's error (Wine: 2) goes to the caller.
    ASSERT_EQ( DRIVE_NO_ROOT_DIR, ::GetDriveTypeW( L"Q:\\" ) );
    EXPECT_TRUE( VxTest::RaisesWindowsError< File::Exception >( [ & ] { object->IsOnFixedDrive( L"Q:\\app.exe" ); }, 2 ) );
}

TEST_F( GenericLifeTimeTest, AVolumeNamePathIsAskedAsALocalOne )
{
    // The volume name of C:, as "\\?\Volume{GUID}\"; Wine has one for every
    // drive, but does not reach files through it (FindFirstFileW answers 3)
    // and its GetVolumePathNameW refuses it with 123. Windows answers the
    // volume name itself and DRIVE_FIXED: the record's file is probed, and a
    // file-bound record lives as long as the file does.
    wchar_t volume[ 64 ] = {};
    ASSERT_TRUE( ::GetVolumeNameForVolumeMountPointW( L"C:\\", volume, 64 ) ) << ::GetLastError();
    const std::wstring name( volume );
    ASSERT_EQ( 49u, name.size() ) << Narrow( name );
    const std::wstring inner = name.substr( 4, 44 ); // Volume{GUID}
    const std::wstring guid = name.substr( 11, 36 );
    const LPtrRef< GenericLifeTime > object = Make( L"", L"" );
    const std::wstring local[] = { name + L"app.exe", L"\\\\?\\volume{" + guid + L"}\\dir\\app.exe" };
    for ( const std::wstring &path : local )
    {
        SCOPED_TRACE( Narrow( path ) );
        EXPECT_TRUE( VxTest::RaisesWindowsError< File::Exception >( [ & ] { object->IsOnFixedDrive( U( path ) ); }, 123 ) );
    }
    // Forms that only look like one, and the device and network forms of
    // it, are not probed.
    std::wstring noDashes = guid;
    noDashes[ 8 ] = L'0';
    std::wstring notHex = guid;
    notHex[ 0 ] = L'g';
    const std::wstring refused[] = {
        L"\\\\.\\" + inner + L"\\app.exe",
        L"\\\\?\\UNC\\server\\" + inner + L"\\app.exe",
        L"\\\\server\\" + inner + L"\\app.exe",
        L"\\\\?\\Volume{" + noDashes + L"}\\app.exe",
        L"\\\\?\\Volume{" + notHex + L"}\\app.exe",
        L"\\\\?\\Volume{" + guid + L"\\app.exe",
        L"\\\\?\\Volume{" + guid + L"}app.exe",
        L"\\\\?\\Volume{" + guid + L"}/app.exe",
        L"\\\\?\\Volume{" + guid + L"}",
        L"\\\\?\\Volume{" + guid.substr( 1 ) + L"}\\app.exe",
        L"\\\\?\\Volumes{" + guid + L"}\\app.exe",
        L"\\\\?\\Volume[" + guid + L"}\\app.exe",
        L"//?/" + inner + L"/app.exe",
    };
    for ( const std::wstring &path : refused )
    {
        SCOPED_TRACE( Narrow( path ) );
        EXPECT_EQ( 0u, object->IsOnFixedDrive( U( path ) ) );
    }
}

TEST_F( GenericLifeTimeTest, PurgeDeletesExpiredRecordsOnly )
{
    Registry::SetNumber( lifeTime, L"Auto", 1 );
    FileRecord( L"Live", application );
    FileRecord( L"Gone", fixed / L"gone.exe" );
    Registry::SetNumber( Record( L"Gone" ) + L"\\Inner", L"Mode", 1 );
    TimeRecord( L"Old", Now() - ThirtyDays - 1 );
    const LPtrRef< GenericLifeTime > object = Make( L"", L"" );
    EXPECT_EQ( 0u, object->IsExpired() );
    EXPECT_EQ( 0u, object->Purge() );
    EXPECT_EQ( std::vector< std::wstring >{ L"Live" }, Registry::Childs( lifeTime ) );
    EXPECT_EQ( 0u, object->IsExpired() );

    // Only expired records: all go, and "Auto" decides.
    FileRecord( L"Live", fixed / L"gone.exe" );
    struct
    {
        const char *name;
        std::function< void() > arrange;
        unsigned int answer;
    } const flags[] = {
        { "1", [ & ] { Registry::SetNumber( lifeTime, L"Auto", 1 ); }, 1 },
        { "7", [ & ] { Registry::SetNumber( lifeTime, L"Auto", 7 ); }, 1 },
        { "0", [ & ] { Registry::SetNumber( lifeTime, L"Auto", 0 ); }, 0 },
        { "missing", [ & ] { ::RegDeleteKeyValueW( HKEY_LOCAL_MACHINE, lifeTime.c_str(), L"Auto" ); }, 0 },
        { "text", [ & ] { Registry::SetText( lifeTime, L"Auto", L"1" ); }, 0 },
        { "2 bytes", [ & ] { Registry::SetBytes( lifeTime, L"Auto", REG_DWORD, { 1, 0 } ); }, 0 },
    };
    for ( const auto &c : flags )
    {
        SCOPED_TRACE( c.name );
        c.arrange();
        EXPECT_EQ( c.answer, object->Purge() );
        EXPECT_TRUE( Registry::Childs( lifeTime ).empty() );
        EXPECT_EQ( c.answer, object->IsExpired() );
        FileRecord( L"Live", fixed / L"gone.exe" );
    }
}

// A record that is a registry link (planted by whoever may write LifeTime)
// is judged and deleted as the link: it holds no "Mode", so it is expired
// and goes, and what it names stays, a key elsewhere that reads as an expired
// record as well as LifeTime itself.
TEST_F( GenericLifeTimeTest, ARecordThatIsALinkGoesAsTheLink )
{
    const std::wstring target = L"Software\\" + name + L"_LinkTarget";
    Registry::DeleteTree( target );
    Registry::SetNumber( target + L"\\Inner", L"Kept", 1 );
    Registry::SetNumber( target, L"Kept", 2 );
    Registry::SetNumber( lifeTime, L"Auto", 1 );
    FileRecord( L"Live", application );
    const struct
    {
        const char *what;
        std::wstring target;
    } cases[] = { { "a key elsewhere", target }, { "LifeTime itself", lifeTime } };
    for ( const auto &c : cases )
    {
        SCOPED_TRACE( c.what );
        const VxTest::RegistryLink link( Record( L"Link" ), c.target );
        ASSERT_TRUE( link.Exists() );
        const LPtrRef< GenericLifeTime > object = Make( L"", L"" );
        EXPECT_EQ( 0u, object->Purge() );
        EXPECT_FALSE( link.Exists() );
        EXPECT_EQ( std::vector< std::wstring >{ L"Live" }, Registry::Childs( lifeTime ) );
        EXPECT_TRUE( Registry::HasKey( Record( L"Live" ) ) );
        EXPECT_TRUE( Registry::HasKey( target + L"\\Inner" ) );
        EXPECT_EQ( 1u, Registry::Childs( target ).size() );
    }
    Registry::DeleteTree( target );
}

TEST_F( GenericLifeTimeTest, PurgeWalksTheRegistrysOrderAndEndsAtARecordItCannotDelete )
{
    // Expired records before and after one that refuses its deletion to a
    // caller without write rights, and live ones among them; made out of
    // order, listed by name.
    Registry::SetNumber( lifeTime, L"Auto", 1 );
    TimeRecord( L"f-Gone", Now() - ThirtyDays );
    FileRecord( L"a-Gone", fixed / L"gone.exe" );
    FileRecord( L"e-Live", application );
    Registry::SetNumber( Record( L"d-Refusing" ), L"Mode", 7 );
    FileRecord( L"c-Gone", fixed / L"gone.exe" );
    TimeRecord( L"B-Live", Now() );
    Registry::SetNumber( Record( L"c-Gone" ) + L"\\Inner", L"Mode", 0 );
    const std::wstring refusing = Registry::Dump( Record( L"d-Refusing" ) );
    const std::wstring after = Registry::Dump( Record( L"e-Live" ) ) + Registry::Dump( Record( L"f-Gone" ) );
    const LPtrRef< GenericLifeTime > object = Make( L"", L"" );
    {
        WriteProtection protection( Record( L"d-Refusing" ) );
        RestrictedCaller caller;
        EXPECT_TRUE( VxTest::RaisesWindowsError< RegistryKey::AccessDeniedException >( [ & ] { object->Purge(); }, 5 ) );
    }
    // Everything before the refusing record was judged, nothing after it.
    EXPECT_EQ( ( std::vector< std::wstring >{ L"B-Live", L"d-Refusing", L"e-Live", L"f-Gone" } ),
               Registry::Childs( lifeTime ) );
    EXPECT_EQ( refusing, Registry::Dump( Record( L"d-Refusing" ) ) );
    EXPECT_EQ( after, Registry::Dump( Record( L"e-Live" ) ) + Registry::Dump( Record( L"f-Gone" ) ) );

    // With the rights, the walk goes on to the end.
    EXPECT_EQ( 0u, object->Purge() );
    EXPECT_EQ( ( std::vector< std::wstring >{ L"B-Live", L"e-Live" } ), Registry::Childs( lifeTime ) );
}

TEST_F( GenericLifeTimeTest, PurgeJudgesEveryRecordOnceWhereverTheExpiredOnesLie )
{
    // The records are listed by name (R00 to R39). Each deletion moves the
    // records after it down by one index: a walk that stepped on after a
    // deletion would leave every second record of a run of expired ones, and
    // the last one of the list.
    const unsigned int count = 40;
    struct Layout
    {
        const char *name;
        std::vector< unsigned int > expired;
    } const layouts[] = {
        { "runs at the start, inside and at the end",
          { 0, 1, 2, 5, 8, 9, 10, 11, 12, 13, 17, 20, 21, 30, 35, 36, 37, 38, 39 } },
        { "every second one", { 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37, 39 } },
        { "the last one only", { 39 } },
        { "all of them", {} },
    };
    const LPtrRef< GenericLifeTime > object = Make( L"", L"" );
    for ( const Layout &layout : layouts )
    {
        SCOPED_TRACE( layout.name );
        Registry::DeleteTree( lifeTime );
        Registry::SetNumber( lifeTime, L"Auto", 1 );
        const bool all = layout.expired.empty();
        std::vector< std::wstring > live;
        for ( unsigned int i = 0; i < count; ++i )
        {
            const std::wstring unique = ( i < 10 ? L"R0" : L"R" ) + std::to_wstring( i );
            const bool expired = all || std::find( layout.expired.begin(), layout.expired.end(), i ) != layout.expired.end();
            if ( !expired )
            {
                live.push_back( unique );
                if ( i % 2 )
                    FileRecord( unique, application );
                else
                    TimeRecord( unique, Now() );
                continue;
            }
            // The three ways a record expires, in turn.
            switch ( i % 3 )
            {
            case 0:
                FileRecord( unique, fixed / L"gone.exe" );
                break;
            case 1:
                TimeRecord( unique, Now() - ThirtyDays );
                break;
            default:
                Registry::SetNumber( Record( unique ), L"Mode", 2 );
                break;
            }
        }
        ASSERT_EQ( count, Registry::Childs( lifeTime ).size() );
        EXPECT_EQ( all ? 1u : 0u, object->Purge() );
        EXPECT_EQ( live, Registry::Childs( lifeTime ) );
        EXPECT_EQ( all ? 1u : 0u, object->IsExpired() );
    }
}

TEST_F( GenericLifeTimeTest, ARecordThatNoNameReachesKeepsTheDriver )
{
    // The nameless record comes first in the registry's order, so the walk
    // ends there at once, and neither the walk nor a first name tells what
    // lies beside it.
    Registry::SetNumber( lifeTime, L"Auto", 1 );
    const LPtrRef< GenericLifeTime > object = Make( L"", L"" );
    const std::wstring hidden( L"\0hidden", 7 );
    struct
    {
        const char *name;
        std::vector< std::wstring > live;
        std::vector< std::wstring > expired;
    } const cases[] = {
        { "alone", {}, {} },
        { "beside a live record", { L"Live" }, {} },
        { "beside an expired record", {}, { L"Gone" } },
        { "beside both", { L"Live" }, { L"Gone" } },
    };
    {
        NamelessKey nameless( lifeTime );
        ASSERT_EQ( std::vector< std::wstring >{ hidden }, Registry::Childs( lifeTime ) );
        for ( const auto &c : cases )
        {
            SCOPED_TRACE( c.name );
            for ( const std::wstring &child : Registry::Childs( lifeTime ) )
                if ( child != hidden )
                    Registry::DeleteTree( Record( child ) );
            for ( const std::wstring &unique : c.live )
                FileRecord( unique, application );
            for ( const std::wstring &unique : c.expired )
                FileRecord( unique, fixed / L"gone.exe" );
            EXPECT_EQ( 0u, object->IsExpired() );
            EXPECT_EQ( 0u, object->Purge() );
            const std::vector< std::wstring > childs = Registry::Childs( lifeTime );
            EXPECT_EQ( hidden, childs.front() );
            for ( const std::wstring &unique : c.live )
                EXPECT_NE( childs.end(), std::find( childs.begin(), childs.end(), unique ) ) << Narrow( unique );
        }
    }
    // Once it is gone, the walk judges every record again.
    EXPECT_EQ( 0u, object->Purge() );
    EXPECT_EQ( std::vector< std::wstring >{ L"Live" }, Registry::Childs( lifeTime ) );
    Registry::DeleteTree( Record( L"Live" ) );
    EXPECT_EQ( 1u, object->IsExpired() );
    EXPECT_EQ( 1u, object->Purge() );
    EXPECT_TRUE( Registry::Childs( lifeTime ).empty() );
    EXPECT_EQ( 1u, object->IsExpired() );
}

TEST_F( GenericLifeTimeTest, ARecordWhoseNameACutTextDoesNotReachKeepsTheDriver )
{
    // The walk reads "Rec", which names no record: the record cannot be
    // judged, so it keeps the driver, and the walk goes on past it.
    Registry::SetNumber( lifeTime, L"Auto", 1 );
    const LPtrRef< GenericLifeTime > object = Make( L"", L"" );
    {
        NamelessKey cut( lifeTime, CutName() );
        FileRecord( L"Gone", fixed / L"gone.exe" );
        FileRecord( L"Zed", fixed / L"gone.exe" );
        EXPECT_EQ( 0u, object->Purge() );
        EXPECT_EQ( std::vector< std::wstring >{ CutName() }, Registry::Childs( lifeTime ) );
        EXPECT_EQ( 0u, object->IsExpired() );
    }
    EXPECT_EQ( 1u, object->IsExpired() );
}
