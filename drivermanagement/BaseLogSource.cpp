/*
 * Compares, creates, corrects and deletes one event-log source through Source, keeping only the
 * wanted settings and no open source between calls. Install builds on both queries: the full
 * comparison decides whether there is anything to do, and plain existence then chooses between
 * creating and rewriting. Absent values surface as exceptions, which the two templates turn into a
 * match or a mismatch.
 */
#include "drivermanagement/BaseLogSource.h"

#include "system/LogSource.h"

namespace DriverManagement {

using LCommon::System::Log::Source;

namespace {

// A number setting: an absent value matches 0 only, a present one matches
// only a non-zero number equal to it.
template < class Query >
bool NumberMatches( Query query, unsigned int expected )
{
    // The query runs inside the try, so an absent value is judged here and the comparison can go
    // on to the next setting. With 7 expected, a stored 7 matches; with 0 expected, a stored 0
    // does not.
    try
    {
        const unsigned int present = query();
        return expected != 0 && present == expected;
    }
    catch ( const Source::ConfigNotSetException & )
    {
        return expected == 0;
    }
}

template < class Query >
bool PathMatches( Query query, const LUnicodeString &expected )
{
    // An empty expected path works like the zero count: a stored empty text is still a mismatch.
    try
    {
        const LUnicodeString present = query();
        return expected.Length() != 0 && present.IsSame( expected );
    }
    catch ( const Source::ConfigNotSetException & )
    {
        return expected.Length() == 0;
    }
}

} // namespace

BaseLogSource::BaseLogSource( LUnicodeString log, LUnicodeString source, unsigned int categoryCount,
                              unsigned int typesSupported, LUnicodeString categoryMessageFile,
                              LUnicodeString eventMessageFile, LUnicodeString parameterMessageFile )
    : m_log( log ), m_source( source ), m_categoryCount( categoryCount ), m_typesSupported( typesSupported ),
      m_categoryMessageFile( categoryMessageFile ), m_eventMessageFile( eventMessageFile ),
      m_parameterMessageFile( parameterMessageFile )
{
}

unsigned int BaseLogSource::IsInstalled()
{
    try
    {
        // Opening is the whole test; the returned reference is dropped at once.
        Source::Open( m_log, m_source );
        return 1;
    }
    catch ( const Source::LogNotFoundException & )
    {
        return 0;
    }
}

unsigned int BaseLogSource::IsInstalledUpToDate()
{
    try
    {
        LPtrRef< Source > source = Source::Open( m_log, m_source );
        // The raw pointer stays valid because source holds its reference until the chain below is
        // evaluated. The chain stops at the first mismatch.
        Source *s = source.Get();
        return NumberMatches( [s] { return s->QueryCategoryCount(); }, m_categoryCount ) &&
                       NumberMatches( [s] { return s->QueryTypesSupported(); }, m_typesSupported ) &&
                       PathMatches( [s] { return s->QueryCategoryMessageFile(); }, m_categoryMessageFile ) &&
                       PathMatches( [s] { return s->QueryEventMessageFile(); }, m_eventMessageFile ) &&
                       PathMatches( [s] { return s->QueryParameterMessageFile(); }, m_parameterMessageFile )
                   ? 1
                   : 0;
    }
    catch ( const Source::LogNotFoundException & )
    {
        return 0;
    }
    catch ( const Source::InvalidConfigException & )
    {
        // Answering 0 lets Install go on to rewrite the settings instead of ending with this
        // exception.
        return 0;
    }
}

InstallResult BaseLogSource::Install( unsigned int )
{
    if ( IsInstalledUpToDate() )
        return InstallResult::UpToDate;
    if ( !IsInstalled() )
    {
        Source::Create( m_log, m_source, m_categoryCount, m_typesSupported, m_categoryMessageFile,
                        m_eventMessageFile, m_parameterMessageFile );
        return InstallResult::Installed;
    }
    // If the source disappears after the check, LogNotFoundException leaves Install.
    LPtrRef< Source > source = Source::Open( m_log, m_source );
    source->ChangeCategoryCount( m_categoryCount );
    source->ChangeTypesSupported( m_typesSupported );
    source->ChangeCategoryMessageFile( m_categoryMessageFile );
    source->ChangeEventMessageFile( m_eventMessageFile );
    source->ChangeParameterMessageFile( m_parameterMessageFile );
    return InstallResult::Updated;
}

RemoveResult BaseLogSource::Remove( unsigned int )
{
    try
    {
        Source::Delete( m_log, m_source );
        return RemoveResult::Removed;
    }
    catch ( const Source::LogNotFoundException & )
    {
        return RemoveResult::NotInstalled;
    }
}

} // namespace DriverManagement
