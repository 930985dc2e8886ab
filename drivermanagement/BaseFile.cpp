#include "drivermanagement/BaseFile.h"

#include "system/File.h"

namespace DriverManagement {

using LCommon::System::File;

namespace {

// CreateFileW's creation dispositions.
const unsigned int CreateAlways = 2;

} // namespace

BaseFile::BaseFile( LUnicodeString path, LPtrRef< BaseFileContainer > container )
    : m_path( path ), m_container( container )
{
}

unsigned int BaseFile::IsInstalled()
{
    return File::IsExist( m_path );
}

InstallResult BaseFile::Install( unsigned int )
{
    if ( IsInstalledUpToDate() )
        return InstallResult::UpToDate;
    const unsigned int wasInstalled = IsInstalled();
    WriteBody();
    return wasInstalled ? InstallResult::Updated : InstallResult::Installed;
}

RemoveResult BaseFile::Remove( unsigned int )
{
    try
    {
        const unsigned int attributes = File::GetAttributes( m_path );
        if ( attributes & FILE_ATTRIBUTE_READONLY )
            File::SetAttributes( m_path, attributes & ~static_cast< unsigned int >( FILE_ATTRIBUTE_READONLY ) );
        try
        {
            File::Delete( m_path );
            return RemoveResult::Removed;
        }
        catch ( const File::AccessDeniedException & )
        {
            // The system keeps a loaded image or a running program; it can
            // only go at the next restart.
        }
        File::DeleteAfterReboot( m_path );
        return RemoveResult::RemovedNeedReboot;
    }
    catch ( const File::NotFoundException & )
    {
        return RemoveResult::NotInstalled;
    }
}

void BaseFile::WriteBody()
{
    const LBuffer body = m_container->GetBody();
    const unsigned long long time = m_container->GetTime();
    try
    {
        // An old copy may be read-only; the open below would be denied.
        File::SetAttributes( m_path, FILE_ATTRIBUTE_NORMAL );
    }
    catch ( const File::NotFoundException & )
    {
        // Nothing there yet: the open creates it.
    }
    LPtrRef< File > file( new File( m_path, File::ReadWrite, File::TypicalShare( File::ReadWrite ), /*flags=*/0,
                                    CreateAlways ) );
    file->Write( body );
    file->SetTime( time, time, time );
}

} // namespace DriverManagement
