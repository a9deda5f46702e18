/* The module's identification image as the driver reads it: the entries it recognises, each
 * declared once with its tag, section and fixed length. The driver's reader, the host kit's
 * image builder and velmarctl all take them from here; a host that builds or checks an image
 * may do the same.
 *
 * Layout: entries of a 16-bit tag and a 16-bit size word, little-endian, unaligned. The word at
 * bytes MDAC_ID_LENGTH_OFFSET (4-5) of the image is its whole length in bytes; nothing at or past
 * that end is read. Section 1 runs to the first terminator, section 2 from there to the next
 * terminator or the end. A recognised entry is read with its fixed length whatever its size word
 * says (a well-formed one has size = length - 4); any other entry occupies size + 4 bytes. When
 * a tag occurs more than once in its section, the last occurrence counts. */
#ifndef MDACVELMAR_IDSTREAM_H
#define MDACVELMAR_IDSTREAM_H

/* Recognised entries: X(cppName, C_NAME, tag, section, length in bytes from the tag on, name).
 * The DAC module entry is read only directly after the identity entry. */
#define MDAC_ID_ENTRIES(X)                                                                         \
    X(kCarrierClocks, CARRIER_CLOCKS, 0x0610, 1, 22, "carrier clocks")                             \
    X(kFifo, FIFO, 0x0400, 1, 9, "FIFO")                                                           \
    X(kIdentity, IDENTITY, 0x0080, 2, 18, "identity")                                              \
    X(kDacModule, DAC_MODULE, 0x008F, 2, 23, "DAC module")                                         \
    X(kDacDescription, DAC_DESCRIPTION, 0x0310, 2, 18, "DAC description")

/* The image's length word: bytes 4-5, the size word of a leading entry of its own (tag 0x0001,
 * size 2, 6 bytes) in the images hosts build; the driver reads the word wherever the entry is. */
#define MDAC_ID_LENGTH_OFFSET 4u
#define MDAC_ID_LENGTH_TAG 0x0001u
#define MDAC_ID_LENGTH_ENTRY_LENGTH 6u

/* Terminators: a tag word of 0x0000 or 0xFFFF, 2 bytes long. */
#define MDAC_ID_TERMINATOR 0x0000u
#define MDAC_ID_TERMINATOR_ALT 0xFFFFu
#define MDAC_ID_TERMINATOR_LENGTH 2u

/* The C constants: MDAC_ID_TAG_<NAME>, MDAC_ID_SECTION_<NAME>, MDAC_ID_LEN_<NAME>. */
#define MDAC_ID_ENUM_ROW_(cpp, c, tag, section, length, name)                                      \
    MDAC_ID_TAG_##c = tag, MDAC_ID_SECTION_##c = section, MDAC_ID_LEN_##c = length,
enum { MDAC_ID_ENTRIES(MDAC_ID_ENUM_ROW_) };
#undef MDAC_ID_ENUM_ROW_

#endif /* MDACVELMAR_IDSTREAM_H */
