// The usage lifetime kept in the registry, below the driver's service key
// HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\<service>:
//
//   LifeTime                 key, created by the first Attach, never deleted
//     "Auto"     REG_DWORD   1: the driver may be removed once no live record
//                            is left; 0: it may not
//     <unique>               one record key per application:
//       "Mode"   REG_DWORD   0 file-bound, 1 time-bound, anything else expired
//       "File"   REG_SZ      file-bound: the application's file path
//       "Time"   REG_BINARY  time-bound: 8 bytes, the UTC time of the last
//                            attach as a little-endian FILETIME count
//
// A file-bound record (an application on a fixed drive) lives as long as its
// file exists; a time-bound record (any other volume) lives for 30 days after
// its last attach. A number is a REG_DWORD of at least 4 bytes; anything else
// where a number is expected is a mismatch (a record expired, "Auto" 0).
//
// The object holds no key and caches nothing. The service key is never
// created or deleted here: where it is missing, IsAttached, Attach, Detach
// and Purge throw BaseLifeTime::ObjectNotFoundException and IsExpired answers
// 1. IsAttached, Attach and Detach assert "m_unique.Length() != 0";
// IsAttached and Attach then assert "m_filePathName.Length() != 0". Registry
// errors not turned into answers below propagate (RegistryKey::
// AccessDeniedException from a write above all); a failure part way through
// Attach or Purge leaves what was already written or deleted.
#pragma once

#include "drivermanagement/BaseLifeTime.h"
#include "foundation/LPtrRef.h"
#include "foundation/LUnicodeString.h"
#include "system/RegistryKey.h"

namespace DriverManagement {

class GenericLifeTime : public BaseLifeTime
{
public:
    typedef LCommon::System::RegistryKey RegistryKey;

    // Why a record lives or has expired, with what the record names.
    struct Verdict
    {
        enum class Reason
        {
            // Live.
            FileExists,
            // Live: the search for the file was refused for lack of rights.
            FileNotSearchable,
            // Live: time-bound, last attached less than 30 days ago (or at a
            // time still to come).
            UsedRecently,
            // Expired.
            NoRecordKey,
            NoMode,
            UnknownMode,
            NoFile,
            FileNotLocal,
            FileGone,
            NoTime,
            UsedLongAgo
        };

        Reason reason;
        // "Mode" where it is a number.
        unsigned int mode;
        // "File" of a file-bound record, where it is a text.
        LUnicodeString file;
        // A time-bound record's "Time" and the time it was judged at, both as
        // FILETIME counts; 0 where not read.
        unsigned long long stored;
        unsigned long long now;

        bool IsExpired() const { return reason >= Reason::NoRecordKey; }
    };

    // Told what Purge decided, as it goes. It only watches: a purge with an
    // observer reads and deletes exactly what one without reads and deletes,
    // and the observer must not throw.
    class Observer
    {
    public:
        // What a purge found where it ended.
        enum class Ending
        {
            // No LifeTime key: no application ever recorded its use.
            NoLifeTimeKey,
            // A live record keeps the driver.
            Live,
            // A record that no name reaches (one with a zero character in its
            // name) keeps the driver.
            Unreachable,
            // No record is left, but "Auto" is not a non-zero number: the
            // driver was installed before any application asked for its
            // removal.
            NotAllowed,
            // No record is left and "Auto" allows the removal.
            Free
        };

        // A record judged; deleted tells whether an expired one was deleted
        // (false: its name does not reach it, and it keeps the driver), and
        // is false for a live one.
        virtual void Judged( const LUnicodeString &name, const Verdict &verdict, bool deleted ) = 0;
        virtual void Ended( Ending ending ) = 0;

    protected:
        ~Observer() = default;
    };

    // Touches no key. unique is used as the record's key name; filePathName
    // is the full path of the application's file.
    GenericLifeTime( LUnicodeString serviceName, LUnicodeString unique, LUnicodeString filePathName );

    // The record is present, "Auto" is a REG_DWORD, and the record matches:
    // on a fixed drive a file-bound record naming m_filePathName (letter case
    // aside; the file itself is not looked for), elsewhere a live time-bound
    // record. A missing key or value answers 0.
    unsigned int IsAttached() override;
    // Unless IsAlreadyAttached: writes "Mode", then "File" or "Time", deletes
    // the value of the other mode, then sets "Auto" to 1 when newlyInstalled
    // is not 0, or to 0 when it is missing (an existing "Auto" is otherwise
    // left as it is, whatever its type).
    void Attach( unsigned int newlyInstalled ) override;
    // Deletes the record's key with everything below it; a missing LifeTime
    // key or record is no error. Never touches "Auto".
    void Detach() override;
    // Deletes every expired record, in the order the registry lists them; 1
    // when no record is left at all and "Auto" is a non-zero number. The
    // walk ends at a record whose name cannot be read (one that begins with
    // a zero character); that record keeps the driver, as do those after it.
    // A missing LifeTime key answers 0.
    unsigned int Purge() override;
    // 1 when "Auto" is a non-zero number and LifeTime has no record at all,
    // expired or not; 0 without a LifeTime key; 1 without a service key.
    unsigned int IsExpired() override;

    // IsAttached, except off a fixed drive: a caller that may write the
    // record gets 0 (it refreshes the record at every attach); one that may
    // not gets 1 for a live time-bound record.
    unsigned int IsAlreadyAttached();
    // 1 when the path lies on a local drive or volume ("X:\...", also as
    // "\\?\X:\...", or "\\?\Volume{GUID}\...") whose volume the system
    // reports as a fixed disk. Any other path,
    // network and device paths included, answers 0 without asking the
    // system. Errors of the volume query propagate.
    unsigned int IsOnFixedDrive( LUnicodeString path );
    // The record below lifeTimeKey: 1 when it is missing, has no valid mode
    // or has expired by the rule of its mode.
    unsigned int IsEntryExpired( LPtrRef< RegistryKey > lifeTimeKey, LUnicodeString name );
    // 1 when "File" is missing, not a REG_SZ, not a local drive or volume path, or
    // names nothing that exists; a search refused for lack of rights counts
    // as found (0), any other failure of the search as missing (1).
    unsigned int IsExpiredByFile( LPtrRef< RegistryKey > entryKey );
    // 1 when "Time" is missing, not 8 bytes of REG_BINARY, or when
    // stored + 30 days <= now in unsigned 64-bit arithmetic.
    unsigned int IsExpiredByTime( LPtrRef< RegistryKey > entryKey );

    // The record below lifeTimeKey judged, with the same reads as
    // IsEntryExpired.
    Verdict JudgeEntry( LPtrRef< RegistryKey > lifeTimeKey, LUnicodeString name );

    // Null for none; the observer outlives the purges it is told of.
    void SetObserver( Observer *observer ) { m_observer = observer; }

protected:
    // The service key, relative to HKEY_LOCAL_MACHINE.
    LUnicodeString m_keyPath;
    // The application's unique name, its record's key name.
    LUnicodeString m_unique;
    // The full path of the application's file.
    LUnicodeString m_filePathName;

private:
    void JudgeFile( const LPtrRef< RegistryKey > &entryKey, Verdict &verdict );
    void JudgeTime( const LPtrRef< RegistryKey > &entryKey, Verdict &verdict );
    unsigned int Ended( Observer::Ending ending, unsigned int answer );

    Observer *m_observer;

    // The service key, or ObjectNotFoundException.
    LPtrRef< RegistryKey > OpenServiceKey( RegistryKey::AccessType access );
    // IsAttached and IsAlreadyAttached; forWriter selects the second's rule
    // off a fixed drive.
    unsigned int FindRecord( unsigned int forWriter );
    // The record's key opened with accessAll (mayDelete true), or, where the
    // caller may not, with accessRead (mayDelete false); null when it does not
    // exist. Other errors propagate.
    static LPtrRef< RegistryKey > OpenEntry( const LPtrRef< RegistryKey > &lifeTimeKey, const LUnicodeString &name,
                                             bool &mayDelete );
    // JudgeEntry of a record already open; a null key is a missing record.
    Verdict JudgeOpenEntry( const LPtrRef< RegistryKey > &entry );
};

} // namespace DriverManagement
