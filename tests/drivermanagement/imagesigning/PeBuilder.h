// Builds small portable-executable files in memory for the image reader's
// tests: headers, sections laid out without gaps, and import and relocation
// data written into a section. Every field can be changed afterwards, in the
// builder or in the built bytes, to make the faults the tests want.
#pragma once

#include <stddef.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

namespace ImageSigningTest {

typedef std::vector< unsigned char > Bytes;

void Put16( Bytes &bytes, size_t at, unsigned int value );
void Put32( Bytes &bytes, size_t at, unsigned int value );
void Put64( Bytes &bytes, size_t at, unsigned long long value );
unsigned int Get16( const Bytes &bytes, size_t at );
unsigned int Get32( const Bytes &bytes, size_t at );

const unsigned int Code = 0x60000020;         // code, execute, read
const unsigned int ReadOnly = 0x40000040;     // initialised data, read
const unsigned int Writable = 0xC0000040;     // initialised data, read, write
const unsigned int Discardable = 0x42000040;  // initialised data, discardable, read

struct Section
{
    std::string name;
    unsigned int characteristics;
    unsigned int virtualSize;
    Bytes data;                // raw bytes; the raw size is this rounded up to the file alignment
    unsigned int rawSize;      // when not 0, the raw size instead
};

// One import descriptor: its thunk count (without the zero entry).
struct Import
{
    unsigned int functions;
};

class PeBuilder
{
public:
    bool pePlus = true;
    unsigned int ntHeader = 0x80;
    unsigned int sectionAlignment = 0x1000;
    unsigned int fileAlignment = 0x200;
    unsigned int directories = 16;
    std::vector< Section > sections;
    std::vector< std::pair< unsigned int, unsigned int > > directoryEntries = std::vector< std::pair< unsigned int, unsigned int > >( 16 );

    unsigned int AddSection( const std::string &name, unsigned int characteristics, unsigned int virtualSize,
                             unsigned int fill = 0 );

    unsigned int OptionalHeaderSize() const { return ( pePlus ? 112 : 96 ) + 8 * directories; }
    unsigned int OptionalHeader() const { return ntHeader + 24; }
    unsigned int SectionTable() const { return OptionalHeader() + OptionalHeaderSize(); }
    unsigned int TableEnd() const { return SectionTable() + 40 * static_cast< unsigned int >( sections.size() ); }
    unsigned int HeaderSize() const { return RoundUp( TableEnd(), fileAlignment ); }
    unsigned int RawSize( unsigned int index ) const;
    unsigned int Address( unsigned int index ) const;
    unsigned int Pointer( unsigned int index ) const;
    unsigned int ImageLength() const;

    // Writes an import directory at offset of the section: the descriptors,
    // then per descriptor a lookup table, an address table and a name.
    // Answers the address tables as [start, end) addresses, zero entry included.
    std::vector< std::pair< unsigned int, unsigned int > > AddImports( unsigned int section, unsigned int offset,
                                                                        const std::vector< Import > &imports );
    // Writes relocation blocks at offset of the section: pairs of a page
    // address and its 16-bit entries (type << 12 | offset), padded to even
    // counts with type-0 entries as a linker does.
    void AddRelocations( unsigned int section, unsigned int offset,
                         const std::vector< std::pair< unsigned int, std::vector< unsigned int > > > &blocks );

    Bytes Build() const;

    static unsigned int RoundUp( unsigned int value, unsigned int alignment )
    {
        return ( value + alignment - 1 ) / alignment * alignment;
    }

private:
    Bytes &Data( unsigned int section, size_t end );
};

// The loaded image of built bytes, as PeContainer::Load lays it out, and the
// digest stream that the rules make of it, both computed here on their own.
Bytes ReferenceLoad( const PeBuilder &builder, const Bytes &file );
Bytes ReferenceStream( const PeBuilder &builder, const Bytes &image,
                       const std::vector< std::pair< unsigned int, unsigned int > > &addressTables );

// A valid 64- or 32-bit image with code, read-only data with relocation
// sites, writable data, a discardable section, imports in a read-only
// section, relocations and a ".cvsign1" section.
struct Sample
{
    PeBuilder builder;
    std::vector< std::pair< unsigned int, unsigned int > > addressTables;
    enum
    {
        Text,
        Rdata,
        Data,
        Discard,
        Signature,
        Idata,
        Reloc
    };
};
Sample MakeSample( bool pePlus );

// A file whose sections share raw data: a signature section, a section with
// two thunk arrays, sections of 60 KiB that all lie over the same raw bytes
// (as many as the section table takes but one), filled with import
// descriptors of those arrays, and a last section whose first bytes end
// them. The import directory runs over all of them: some 280,000 descriptors
// in the image of 5.5 MiB, 3,072 in the file of 64 KiB.
struct SharedSections
{
    PeBuilder builder;
    Bytes file;
};
SharedSections MakeSharedSections( bool pePlus );

} // namespace ImageSigningTest
