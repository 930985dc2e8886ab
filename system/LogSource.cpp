/*
 * Reads, writes and removes event-source registrations by walking the registry from the event-log
 * root to the log and then the source. A Source keeps one key opened for reading; queries go
 * through Query, which checks that the value exists and has the wanted type, while changes open a
 * second key for writing and share the write helpers with Create. A Level variable advances with
 * the walk in the constructor and in Delete, so that one handler can turn a missing key into the
 * exception for the right step.
 */
#include "system/LogSource.h"

#include "foundation/Raise.h"

namespace LCommon {
namespace System {
namespace Log {

namespace {

// Relative to the local-machine key, from which each walk starts.
const wchar_t LoggerPath[] = L"System\\CurrentControlSet\\Services\\Eventlog";
const wchar_t CategoryCountName[] = L"CategoryCount";
const wchar_t TypesSupportedName[] = L"TypesSupported";
const wchar_t CategoryMessageFileName[] = L"CategoryMessageFile";
const wchar_t EventMessageFileName[] = L"EventMessageFile";
const wchar_t ParameterMessageFileName[] = L"ParameterMessageFile";

// The key on the way to the source that is being opened.
enum Level
{
    levelLogger,
    levelLog,
    levelSource
};

// Raises E in place of a registry exception, with the registry's code and
// the registry exception as its cause.
template < class E >
[[noreturn]] void Translate( const RegistryKey::Exception &cause, const char *function, unsigned int line )
{
    throw E( cause.GetWindowsError(), function, line, &cause );
}

// No case needs a break, because Translate never returns. A walk that stopped at levelLog, for
// example, ends in LogNotFoundException.
[[noreturn]] void RaiseNotFound( Level level, const RegistryKey::Exception &cause, const char *function,
                                 unsigned int line )
{
    switch ( level )
    {
    case levelLogger:
        Translate< Source::LoggerNotFoundException >( cause, function, line );
    case levelLog:
        Translate< Source::LogNotFoundException >( cause, function, line );
    case levelSource:
        Translate< Source::SourceNotFoundException >( cause, function, line );
    }
    L_UNREACHABLE();
}

// Swallows only the missing-value exception. Denied access and other registry errors go on to the
// caller, which translates the denied access.
void DeleteIfPresent( RegistryKey &key, const wchar_t *name )
{
    try
    {
        key.DeleteValue( name );
    }
    catch ( const RegistryKey::ValueNotFoundException & )
    {
        // Already absent, which is what a zero or empty setting asks for.
    }
}

void WriteNumber( RegistryKey &key, const wchar_t *name, unsigned int number )
{
    // Zero is stored as absence: 7 is written as a number, while 0 removes the value, so a later
    // query throws ConfigNotSetException instead of answering 0.
    if ( number == 0 )
        DeleteIfPresent( key, name );
    else
        key.SetInt32Value( name, number );
}

void WritePath( RegistryKey &key, const wchar_t *name, const LUnicodeString &path )
{
    if ( path.Length() == 0 )
        DeleteIfPresent( key, name );
    else
        key.SetExpandStringValue( name, path );
}

} // namespace

Source::Source( LUnicodeString log, LUnicodeString source )
{
    Level level = levelLogger;
    try
    {
        LPtrRef< RegistryKey > logger = RegistryKey::LocalMachine()->Open( LoggerPath, RegistryKey::accessRead );
        // Set before the key is opened, not after, so that in the handler level names the key
        // whose opening failed. With the root present and the log missing, level is levelLog when
        // the exception arrives.
        level = levelLog;
        LPtrRef< RegistryKey > logKey = logger->Open( log, RegistryKey::accessRead );
        level = levelSource;
        // Only this key outlives the constructor; the root and log keys are released when the try
        // block ends.
        m_key = logKey->Open( source, RegistryKey::accessRead );
    }
    catch ( const RegistryKey::KeyNotFoundException &e )
    {
        RaiseNotFound( level, e, L_SITE );
    }
    catch ( const RegistryKey::AccessDeniedException &e )
    {
        Translate< AccessDeniedException >( e, L_SITE );
    }
}

LPtrRef< Source > Source::Open( LUnicodeString log, LUnicodeString source )
{
    return LPtrRef< Source >( new Source( log, source ) );
}

LPtrRef< Source > Source::Create( LUnicodeString log, LUnicodeString source, unsigned int categoryCount,
                                  unsigned int typesSupported, LUnicodeString categoryMessageFile,
                                  LUnicodeString eventMessageFile, LUnicodeString parameterMessageFile )
{
    // The outer handler covers every step, including the root: an access-denied exception from
    // opening the root passes the inner handler, which takes only a missing key, and is translated
    // here.
    try
    {
        LPtrRef< RegistryKey > logger;
        try
        {
            logger = RegistryKey::LocalMachine()->Open( LoggerPath, RegistryKey::accessWrite );
        }
        catch ( const RegistryKey::KeyNotFoundException &e )
        {
            RaiseNotFound( levelLogger, e, L_SITE );
        }
        // Both levels use Create rather than Open, so a missing log or source is made on the way.
        // Only the root has to exist beforehand.
        LPtrRef< RegistryKey > key =
            logger->Create( log, RegistryKey::accessWrite )->Create( source, RegistryKey::accessWrite );
        // The five writes are separate registry operations with no rollback. On an existing
        // source, a zero or empty argument also removes the value left by an earlier registration.
        WriteNumber( *key, CategoryCountName, categoryCount );
        WriteNumber( *key, TypesSupportedName, typesSupported );
        WritePath( *key, CategoryMessageFileName, categoryMessageFile );
        WritePath( *key, EventMessageFileName, eventMessageFile );
        WritePath( *key, ParameterMessageFileName, parameterMessageFile );
        // The new object gets its own key with read access; the key used for writing is released
        // on return.
        return LPtrRef< Source >( new Source( key->Open( LUnicodeString(), RegistryKey::accessRead ) ) );
    }
    catch ( const RegistryKey::AccessDeniedException &e )
    {
        Translate< AccessDeniedException >( e, L_SITE );
    }
}

void Source::Delete( LUnicodeString log, LUnicodeString source )
{
    Level level = levelLogger;
    try
    {
        LPtrRef< RegistryKey > logger = RegistryKey::LocalMachine()->Open( LoggerPath, RegistryKey::accessWrite );
        level = levelLog;
        LPtrRef< RegistryKey > logKey = logger->Open( log, RegistryKey::accessWrite );
        level = levelSource;
        // Removes the source below the log and leaves the log's own key in place. A missing source
        // is reported by this call, hence levelSource just before it.
        logKey->DeleteTree( source );
    }
    catch ( const RegistryKey::KeyNotFoundException &e )
    {
        RaiseNotFound( level, e, L_SITE );
    }
    catch ( const RegistryKey::AccessDeniedException &e )
    {
        Translate< AccessDeniedException >( e, L_SITE );
    }
}

unsigned int Source::QueryCategoryCount()
{
    return QueryNumber( CategoryCountName );
}

unsigned int Source::QueryTypesSupported()
{
    return QueryNumber( TypesSupportedName );
}

LUnicodeString Source::QueryCategoryMessageFile()
{
    return QueryPath( CategoryMessageFileName );
}

LUnicodeString Source::QueryEventMessageFile()
{
    return QueryPath( EventMessageFileName );
}

LUnicodeString Source::QueryParameterMessageFile()
{
    return QueryPath( ParameterMessageFileName );
}

// Passing 0 deletes the value, after which QueryCategoryCount throws ConfigNotSetException until a
// nonzero count is set.
void Source::ChangeCategoryCount( unsigned int categoryCount )
{
    ChangeNumber( CategoryCountName, categoryCount );
}

void Source::ChangeTypesSupported( unsigned int typesSupported )
{
    ChangeNumber( TypesSupportedName, typesSupported );
}

void Source::ChangeCategoryMessageFile( LUnicodeString path )
{
    ChangePath( CategoryMessageFileName, path );
}

void Source::ChangeEventMessageFile( LUnicodeString path )
{
    ChangePath( EventMessageFileName, path );
}

void Source::ChangeParameterMessageFile( LUnicodeString path )
{
    ChangePath( ParameterMessageFileName, path );
}

// Common path of all five queries. A value that is returned exists and has the requested type, so
// callers can go straight to the matching getter; only a missing value is translated here.
LPtrRef< RegistryKey::Value > Source::Query( const wchar_t *name, unsigned int type )
{
    LPtrRef< RegistryKey::Value > value;
    try
    {
        value = m_key->GetValue( name );
    }
    catch ( const RegistryKey::ValueNotFoundException &e )
    {
        Translate< ConfigNotSetException >( e, L_SITE );
    }
    // The match is exact: a plain string stored under EventMessageFile is refused, since QueryPath
    // asks for typeExpandString.
    if ( value->GetType() != type )
        L_THROW_CODE( InvalidConfigException, ERROR_DATATYPE_MISMATCH );
    return value;
}

unsigned int Source::QueryNumber( const wchar_t *name )
{
    // Query compares only the type, not the size. A REG_DWORD holding 2 bytes gets through here
    // and is rejected by the IsNumber test below.
    const LPtrRef< RegistryKey::Value > value = Query( name, RegistryKey::Value::typeInt32 );
    // The registry keeps a REG_DWORD of any length: one shorter than a
    // number is a setting of the wrong type like any other.
    if ( !value->IsNumber() )
        L_THROW_CODE( InvalidConfigException, ERROR_DATATYPE_MISMATCH );
    return value->GetInt32Data();
}

LUnicodeString Source::QueryPath( const wchar_t *name )
{
    return Query( name, RegistryKey::Value::typeExpandString )->GetExpandStringData();
}

void Source::ChangeNumber( const wchar_t *name, unsigned int number )
{
    try
    {
        // m_key was opened for reading, so each change opens the key again with write access. The
        // temporary pointer lives until the end of the statement, which keeps that key open
        // throughout WriteNumber.
        WriteNumber( *m_key->Open( LUnicodeString(), RegistryKey::accessWrite ), name, number );
    }
    catch ( const RegistryKey::AccessDeniedException &e )
    {
        Translate< AccessDeniedException >( e, L_SITE );
    }
}

void Source::ChangePath( const wchar_t *name, LUnicodeString path )
{
    try
    {
        // Same scheme as ChangeNumber: an empty path deletes the value, and registry errors other
        // than denied access leave untranslated.
        WritePath( *m_key->Open( LUnicodeString(), RegistryKey::accessWrite ), name, path );
    }
    catch ( const RegistryKey::AccessDeniedException &e )
    {
        Translate< AccessDeniedException >( e, L_SITE );
    }
}

} // namespace Log
} // namespace System
} // namespace LCommon
