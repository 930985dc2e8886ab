// Registration of an event source with the Windows event log: the key
// HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\Eventlog\<log>\<source>
// and its values "CategoryCount", "TypesSupported" (numbers),
// "CategoryMessageFile", "EventMessageFile" and "ParameterMessageFile"
// (expandable strings, stored and read unexpanded). A zero number or an
// empty path is never written: its value is deleted instead, and a value
// that is already absent is no error then.
//
// Registry exceptions are translated into this family, carrying the
// registry's code and recording the registry exception as their cause:
// - a missing key on the way to the source: LoggerNotFoundException for the
//   event-log root, LogNotFoundException for the log, SourceNotFoundException
//   (a LogNotFoundException) for the source; only Open and Delete look for
//   an existing log and source, Create makes them;
// - access denied in Open, Create, Delete and the changes:
//   AccessDeniedException;
// - a query of a value that does not exist: ConfigNotSetException (code 2).
// A query of a value of another registry type, or of a REG_DWORD shorter
// than 4 bytes, throws InvalidConfigException with code 1629, without a
// cause. Everything else, a denied query above
// all, passes through as the registry threw it.
#pragma once

#include "foundation/LObject.h"
#include "foundation/LPtrRef.h"
#include "foundation/LUnicodeString.h"
#include "foundation/WindowsErrorException.h"
#include "system/RegistryKey.h"

namespace LCommon {
namespace System {
namespace Log {

class Source : public LRefObject
{
public:
    L_DECLARE_WINDOWS_EXCEPTION( Exception, WindowsErrorException );
    L_DECLARE_WINDOWS_EXCEPTION( AccessDeniedException, Exception );
    L_DECLARE_WINDOWS_EXCEPTION( ConfigNotSetException, Exception );
    L_DECLARE_WINDOWS_EXCEPTION( InvalidConfigException, Exception );
    L_DECLARE_WINDOWS_EXCEPTION( NotFoundException, Exception );
    L_DECLARE_WINDOWS_EXCEPTION( LogNotFoundException, NotFoundException );
    L_DECLARE_WINDOWS_EXCEPTION( LoggerNotFoundException, NotFoundException );
    L_DECLARE_WINDOWS_EXCEPTION( SourceNotFoundException, LogNotFoundException );

    // Opens the root, the log and the source for reading.
    Source( LUnicodeString log, LUnicodeString source );

    static LPtrRef< Source > Open( LUnicodeString log, LUnicodeString source );
    // Creates the log and the source where they are missing and sets or
    // deletes the five values in the order above; answers the source opened
    // for reading. Values set before a failure stay set.
    static LPtrRef< Source > Create( LUnicodeString log, LUnicodeString source, unsigned int categoryCount,
                                     unsigned int typesSupported, LUnicodeString categoryMessageFile,
                                     LUnicodeString eventMessageFile, LUnicodeString parameterMessageFile );
    // Deletes the source key with all its sub-keys.
    static void Delete( LUnicodeString log, LUnicodeString source );

    unsigned int QueryCategoryCount();
    unsigned int QueryTypesSupported();
    LUnicodeString QueryCategoryMessageFile();
    LUnicodeString QueryEventMessageFile();
    LUnicodeString QueryParameterMessageFile();

    // Each reopens the source key for writing and sets or deletes one value.
    void ChangeCategoryCount( unsigned int categoryCount );
    void ChangeTypesSupported( unsigned int typesSupported );
    void ChangeCategoryMessageFile( LUnicodeString path );
    void ChangeEventMessageFile( LUnicodeString path );
    void ChangeParameterMessageFile( LUnicodeString path );

private:
    explicit Source( LPtrRef< RegistryKey > key ) : m_key( key ) {}

    LPtrRef< RegistryKey::Value > Query( const wchar_t *name, unsigned int type );
    unsigned int QueryNumber( const wchar_t *name );
    LUnicodeString QueryPath( const wchar_t *name );
    void ChangeNumber( const wchar_t *name, unsigned int number );
    void ChangePath( const wchar_t *name, LUnicodeString path );

    LPtrRef< RegistryKey > m_key;
};

} // namespace Log
} // namespace System
} // namespace LCommon
