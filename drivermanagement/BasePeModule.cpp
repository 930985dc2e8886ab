#include "drivermanagement/BasePeModule.h"

#include "drivermanagement/imagesigning/PeLayout.h"
#include "foundation/Raise.h"
#include "system/File.h"
#include "system/FileMapping.h"
#include "system/FileMappingView.h"

#include <stddef.h>

namespace DriverManagement {

using LCommon::System::File;
using LCommon::System::FileMapping;
using LCommon::System::FileMappingView;
using LCommon::System::Manager;

namespace {

// CreateFileW's creation dispositions.
const unsigned int OpenExisting = 3;

typedef ImageSigning1::PeLayout Layout;

// Offsets from the NT headers: the file header's fields, the optional
// header's magic and the NT headers up to and with it.
const unsigned int MachineField = Layout::FileHeaderOffset + offsetof( IMAGE_FILE_HEADER, Machine );
const unsigned int OptionalHeaderSizeField =
    Layout::FileHeaderOffset + offsetof( IMAGE_FILE_HEADER, SizeOfOptionalHeader );
const unsigned int NtHeadersWithMagic = Layout::OptionalHeaderOffset + sizeof( WORD );
// Offsets from the optional header, the same in both forms.
const unsigned int MajorOsVersionField = offsetof( IMAGE_OPTIONAL_HEADER32, MajorOperatingSystemVersion );
const unsigned int MinorOsVersionField = offsetof( IMAGE_OPTIONAL_HEADER32, MinorOperatingSystemVersion );

static_assert( Layout::NtHeaderOffsetField == 60 && NtHeadersWithMagic == 26, "the DOS and NT header layout" );
static_assert( Layout::OptionalHeader32Size == 96 && Layout::OptionalHeader64Size == 112,
               "the optional header layout" );
static_assert( MajorOsVersionField == offsetof( IMAGE_OPTIONAL_HEADER64, MajorOperatingSystemVersion ) &&
                   MinorOsVersionField == offsetof( IMAGE_OPTIONAL_HEADER64, MinorOperatingSystemVersion ),
               "the operating-system version at the same offsets in both forms" );

// A view spans at most 32 bits. Headers that reach beyond that lie past
// anything an image can describe, and their offsets cannot be handed to a
// view without losing the high bits.
const unsigned long long LargestView = 0xFFFFFFFFull;

// The first size bytes of the mapping, read-only.
LPtrRef< FileMappingView > MapHead( const LPtrRef< FileMapping > &mapping, unsigned long long size )
{
    return LPtrRef< FileMappingView >(
        new FileMappingView( mapping, FileMappingView::ReadOnly, /*offset=*/0, static_cast< unsigned int >( size ) ) );
}

bool MachineFromField( unsigned int field, Manager::MachineType &machine )
{
    switch ( field )
    {
    case IMAGE_FILE_MACHINE_I386:
        machine = Manager::I386;
        return true;
    case IMAGE_FILE_MACHINE_AMD64:
        machine = Manager::Amd64;
        return true;
    case IMAGE_FILE_MACHINE_IA64:
        machine = Manager::Ia64;
        return true;
    default:
        return false;
    }
}

} // namespace

BasePeModule::BasePeModule( LUnicodeString path, LPtrRef< BasePeModuleContainer > container )
    : BaseModule( path, container )
{
}

unsigned int BasePeModule::IsInstalledUpToDate()
{
    if ( !BaseModule::IsInstalledUpToDate() )
        return 0;
    return IsHeaderUpToDate();
}

unsigned int BasePeModule::IsHeaderUpToDate()
{
    const LPtrRef< File > file(
        new File( m_path, File::Read, File::TypicalShare( File::Read ), /*flags=*/0, OpenExisting ) );
    const unsigned long long size = file->GetSize();
    // The system maps no empty file.
    if ( size == 0 )
        return 0;
    const LPtrRef< FileMapping > mapping( new FileMapping( file, FileMapping::ReadOnly, /*maximumSize=*/0 ) );

    if ( size < Layout::DosHeaderSize )
        return 0;
    const LPtrRef< FileMappingView > dosHeader = MapHead( mapping, Layout::DosHeaderSize );
    if ( Layout::Read16( dosHeader->GetBase(), 0 ) != IMAGE_DOS_SIGNATURE )
        return 0;

    const unsigned long long ntHeaders = Layout::Read32( dosHeader->GetBase(), Layout::NtHeaderOffsetField );
    // 64-bit: an offset near 4 GB must not wrap round to a small end.
    const unsigned long long ntHeadersEnd = ntHeaders + NtHeadersWithMagic;
    if ( ntHeadersEnd > size || ntHeadersEnd > LargestView )
        return 0;
    const LPtrRef< FileMappingView > head = MapHead( mapping, ntHeadersEnd );
    if ( Layout::Read32( head->GetBase(), ntHeaders ) != IMAGE_NT_SIGNATURE )
        return 0;

    Manager::MachineType machine = Manager::Unknown;
    if ( !MachineFromField( Layout::Read16( head->GetBase(), ntHeaders + MachineField ), machine ) )
        return 0;

    const unsigned int magic = Layout::Read16( head->GetBase(), ntHeaders + Layout::OptionalHeaderOffset );
    const unsigned int optionalHeaderSize = Layout::Read16( head->GetBase(), ntHeaders + OptionalHeaderSizeField );
    unsigned int optionalHeaderMinimum = 0;
    if ( magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC )
        optionalHeaderMinimum = Layout::OptionalHeader32Size;
    else if ( magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC )
        optionalHeaderMinimum = Layout::OptionalHeader64Size;
    else
        return 0;
    if ( optionalHeaderSize < optionalHeaderMinimum )
        return 0;

    // No check against the size here: a file that ends inside the optional
    // header it claims fails this view with FileMappingView::Exception.
    const unsigned long long optionalHeaderEnd = ntHeadersEnd + optionalHeaderMinimum;
    if ( optionalHeaderEnd > LargestView )
        return 0;
    const LPtrRef< FileMappingView > headers = MapHead( mapping, optionalHeaderEnd );
    const unsigned long long optionalHeader = ntHeaders + Layout::OptionalHeaderOffset;
    const unsigned long long osVersion =
        PackOsVersion( Layout::Read16( headers->GetBase(), optionalHeader + MajorOsVersionField ),
                       Layout::Read16( headers->GetBase(), optionalHeader + MinorOsVersionField ) );

    const LPtrRef< BasePeModuleContainer > container = LPtrRef< BasePeModuleContainer >::DynamicCast( m_container );
    L_ASSERT( container.Valid() );
    const Manager::MachineType wantedMachine = container->GetTargetMachineType();
    const unsigned long long wantedOsVersion = container->GetTargetOsVersion();

    if ( wantedMachine != Manager::Unknown && wantedMachine != machine )
        return 0;
    if ( wantedOsVersion != NoVersionRequirement && wantedOsVersion != osVersion )
        return 0;
    return 1;
}

} // namespace DriverManagement
