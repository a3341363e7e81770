/*
 * versionblock.h: the version texts of a library, kept in a named ELF
 * section so that they can be read from the file without loading it.
 *
 * The block is a run of zero-terminated "path=value" texts after the magic
 * text, ended by an empty text. Paths follow the classic resource layout:
 *   \VarFileInfo\Translation          8 hex digits, code page (high 16 bits)
 *                                     then language (low 16 bits)
 *   \StringFileInfo\<lang><cp>\<Key>  one text per key
 */
#ifndef ZELT_VERSIONBLOCK_H
#define ZELT_VERSIONBLOCK_H

#define IZ_VERSION_SECTION ".zelt_version"
#define IZ_VERSION_MAGIC "ZELTVER1"

/* US English, code page 1252: block name "040904E4". */
#define IZ_TRANSLATION "04E40409"
#define IZ_BLOCK "040904E4"

#define IZ_VERSION_TRANSLATION(t) "\\VarFileInfo\\Translation=" t "\0"
#define IZ_VERSION_KEY(block, key, value) "\\StringFileInfo\\" block "\\" key "=" value "\0"

#ifdef __cplusplus
#define IZ_VERSION_LINKAGE extern "C"
#else
#define IZ_VERSION_LINKAGE
#endif

#ifdef _WIN32
/* A Windows DLL carries its texts in its VERSIONINFO resource (the .rc file
 * beside the library) instead. */
#define IZ_VERSION_BLOCK(contents) static_assert(sizeof(contents) > 0, "version texts")
#else
/* `retain` keeps the block through --gc-sections; `used` through -O2. */
#define IZ_VERSION_BLOCK(contents)                                                            \
    IZ_VERSION_LINKAGE __attribute__((section(IZ_VERSION_SECTION), used, retain, aligned(1))) \
    const char iz_version_block[] = IZ_VERSION_MAGIC "\0" contents
#endif

#endif /* ZELT_VERSIONBLOCK_H */
