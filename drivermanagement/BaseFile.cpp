#include "drivermanagement/BaseFile.h"

#include "system/File.h"
#include "system/FileMappingView.h"

namespace DriverManagement {

using LCommon::System::File;

namespace {

// CreateFileW's creation dispositions.
const unsigned int CreateAlways = 2;

} // namespace

const wchar_t BaseFile::RestoreSuffix[] = L".restart";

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
    InstallResult result = InstallResult::UpToDate;
    if ( !IsInstalledUpToDate() )
    {
        const unsigned int wasInstalled = IsInstalled();
        WriteBody();
        result = wasInstalled ? InstallResult::Updated : InstallResult::Installed;
    }
    KeepThroughRestart();
    return result;
}

void BaseFile::KeepThroughRestart()
{
    const LUnicodeString copy = m_path + RestoreSuffix;
    const unsigned int gone = File::IsGoneAfterReboot( m_path );
    // A copy that an earlier install registered is brought up to date too:
    // the move back registered then would otherwise restore an older file.
    if ( !gone && !File::IsExist( copy ) )
        return;
    {
        // The file as it now is: the one written above, or a current one
        // that may be newer than the container's body.
        const LPtrRef< LCommon::System::FileMappingView > view =
            LCommon::System::FileMappingView::Open( m_path, LCommon::System::FileMappingView::ReadOnly,
                                                    /*offset=*/0, /*size=*/0 );
        const LPtrRef< File > target = File::Create( copy, File::ReadWrite );
        const unsigned long long size = view->GetFile()->GetSize();
        if ( size )
            target->Write( view->GetBase(), static_cast< unsigned int >( size ) );
    }
    if ( gone )
        File::ReplaceAfterReboot( copy, m_path );
}

RemoveResult BaseFile::Remove( unsigned int )
{
    try
    {
        File::Delete( m_path + RestoreSuffix );
    }
    catch ( const File::NotFoundException & )
    {
    }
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
