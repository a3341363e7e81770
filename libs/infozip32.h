/*
 * infozip32.h: the C interface of our two archive libraries, UNZIP32.DLL
 * (extraction) and ZIP32.DLL (creation), shared by the libraries and by the
 * components that load them (archive/).
 *
 * Records are plain C structures: every integer and flag field is exactly
 * 32 bits wide, every address field is pointer-sized. Pointers handed in are
 * owned by the caller and only read during the call, unless noted.
 * No procedure lets an exception or a signal of its own escape: failures come
 * back as result codes.
 */
#ifndef ZELT_INFOZIP32_H
#define ZELT_INFOZIP32_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(IZ_BUILDING_LIBRARY) && defined(_WIN32)
#define IZ_EXPORT __declspec(dllexport)
#elif defined(IZ_BUILDING_LIBRARY)
#define IZ_EXPORT __attribute__((visibility("default")))
#else
#define IZ_EXPORT
#endif

/* ---------------------------------------------------------------------------
 * Version records
 * ------------------------------------------------------------------------- */

typedef struct IzVersionTriple {
    uint8_t major;
    uint8_t minor;
    uint8_t patchlevel;
    uint8_t not_used;
} IzVersionTriple;

/* Filled by UzpVersion2 (64 bytes). */
typedef struct UzpVer2 {
    uint32_t structlen;    /* sizeof(UzpVer2) */
    uint32_t flag;         /* bit 0: beta release */
    char betalevel[10];    /* zero-terminated, or full */
    char date[20];         /* release date text */
    char zlib_version[10]; /* compression library version text */
    IzVersionTriple unzip;
    IzVersionTriple zipinfo;
    IzVersionTriple os2dll;
    IzVersionTriple windll;
} UzpVer2;

/* Filled by ZpVersion (60 bytes). */
typedef struct ZpVer {
    uint32_t structlen;
    uint32_t flag;
    char betalevel[10];
    char date[20];
    char zlib_version[10];
    IzVersionTriple zip;
    IzVersionTriple os2dll;
    IzVersionTriple windll;
} ZpVer;

/* ---------------------------------------------------------------------------
 * UNZIP32.DLL
 * ------------------------------------------------------------------------- */

/* Result codes of the extraction procedures. */
enum {
    UZ_OK = 0,     /* success */
    UZ_WARN = 1,   /* warnings: some entries skipped (unsafe names or links, kept files) */
    UZ_ERR = 2,    /* an entry was damaged (CRC or data error) */
    UZ_BADERR = 3, /* not a zip archive, or its directory is damaged */
    UZ_MEM = 4,    /* out of memory */
    UZ_NOZIP = 9,  /* the archive file was not found */
    UZ_PARAM = 10, /* bad arguments or options */
    UZ_FIND = 11,  /* no entry matched the name lists */
    UZ_BOMB = 12,  /* the archive expands beyond the limits (see UzpLimits); nothing
                      of the entry that broke them is left on disk */
    UZ_DISK = 50,  /* disk full, or a file could not be written */
    UZ_EOF = 51,   /* the archive ends unexpectedly */
    UZ_ABORT = 80, /* a callback asked to stop */
    UZ_UNSUP = 81, /* unsupported method, encryption or operation */
    UZ_BADPWD = 82 /* no entry could be read because of a bad password */
};

/* Answers of the replace callback. */
enum {
    UZ_REPLACE_NO = 0,  /* keep this file */
    UZ_REPLACE_YES = 1, /* replace this file */
    UZ_REPLACE_ALL = 2, /* replace this one and every later one */
    UZ_REPLACE_NONE = 3 /* keep this one and every later one */
};

/* Values of DCL.ndflag. In the safe and junk modes nothing is written or
 * created outside the target folder: a path that passes through a link made
 * by the same run, or through an older link leading outside, is skipped, and
 * a link is made only when it leads inside (climbing only at the start of its
 * target, "../x", never "d/.."); a link that a later one turned outwards is
 * removed at the end of the run. The unsafe mode checks nothing. */
enum { UZ_DIR_JUNK = 0, UZ_DIR_SAFE = 1, UZ_DIR_UNSAFE = 2 };

/* Extraction options. A flag is on when not 0. */
typedef struct DCL {
    int32_t ExtractOnlyNewer;  /* extract only entries newer than the file on disk (and new ones) */
    int32_t SpaceToUnderscore; /* spaces in names become '_' */
    int32_t PromptToOverwrite; /* ask the replace callback before replacing a file */
    int32_t fQuiet;            /* 0 all messages, 1 warnings and errors only, 2 none */
    int32_t ncflag;            /* write the data to the print callback instead of files */
    int32_t ntflag;            /* test only: read and check every entry, write nothing */
    int32_t nvflag;            /* list the entries through the message callback, extract none */
    int32_t nfflag;            /* freshen: only files that already exist and are older */
    int32_t nzflag;        /* show the archive comment through the print callback, extract none */
    int32_t ndflag;        /* UZ_DIR_JUNK, UZ_DIR_SAFE or UZ_DIR_UNSAFE */
    int32_t noflag;        /* replace existing files without asking */
    int32_t naflag;        /* LF -> CRLF in text entries */
    int32_t nZIflag;       /* verbose listing through the print callback, extract none */
    int32_t C_flag;        /* match the name lists without regard to case */
    int32_t fPrivilege;    /* no access lists here: accepted and ignored */
    const char* lpszZipFN; /* archive path; borrowed for the call */
    const char* lpszExtractDir; /* target folder, created when missing; borrowed */
} DCL;

typedef int (*UzPrintFn)(const char* buffer, uint32_t size);
/* Called once when a run has finished, unless a callback stopped it. */
typedef void (*UzSoundFn)(void);
/* filename: the path about to be replaced; answers UZ_REPLACE_*. */
typedef int (*UzReplaceFn)(char* filename);
/* p: buffer of n bytes to receive a zero-terminated password; m: prompt;
 * name: the entry. Answers 1 when p holds a password, 0 to give up. */
typedef int (*UzPasswordFn)(char* p, int32_t n, const char* m, const char* name);
typedef void (*UzMessageFn)(uint32_t ucsize, uint32_t csize, uint32_t cfactor, uint32_t mo,
                            uint32_t dy, uint32_t yr, uint32_t hh, uint32_t mm, char c,
                            const char* filename, const char* methbuf, uint32_t crc, char crypt);
/* Called before each entry; a result other than 0 stops the run (UZ_ABORT). */
typedef int (*UzServiceFn)(const char* curfile, uint32_t size);

/* Callbacks (any may be null) and totals the library fills in. */
typedef struct USERFUNCTIONS {
    UzPrintFn print;
    UzSoundFn sound;
    UzReplaceFn replace;
    UzPasswordFn password;
    UzMessageFn SendApplicationMessage;
    UzServiceFn ServCallBk;
    /* written by the library after a run */
    uint32_t TotalSizeComp;
    uint32_t TotalSize;
    uint32_t CompFactor;
    uint32_t NumMembers;
    uint16_t cchComment;
} USERFUNCTIONS, *LPUSERFUNCTIONS;

/* A buffer allocated by the library; free it with UzpFreeMemBuffer. */
typedef struct UzpBuffer {
    uint32_t strlength;
    char* strptr; /* owned by the library until UzpFreeMemBuffer */
} UzpBuffer;

/* The library keeps one process-wide state (options of Wiz_SetOpts, callbacks
 * of Wiz_Init, the no-printing flag): one run at a time per process. */

/* flag not 0: no text reaches any print callback. */
IZ_EXPORT void Wiz_NoPrinting(int32_t flag);
/* UZ_OK when archive is a readable zip archive, its error code otherwise;
 * allcodes is not used. */
IZ_EXPORT int32_t Wiz_Validate(const char* archive, int32_t allcodes);
/* Keep the callbacks for Wiz_Unzip (the record is borrowed until then);
 * pG is not used. 1 stored, 0 for a null record. */
IZ_EXPORT int32_t Wiz_Init(void* pG, LPUSERFUNCTIONS lpUserFunc);
/* Keep a copy of the options (the two texts stay borrowed) for Wiz_Unzip.
 * 1 stored, 0 for a null record. */
IZ_EXPORT int32_t Wiz_SetOpts(void* pG, const DCL* C);
/* A run with the kept options and callbacks. */
IZ_EXPORT int32_t Wiz_Unzip(void* pG, int32_t ifnc, char** ifnv, int32_t xfnc, char** xfnv);
/* One run: the entries matching ifnv (all when ifnc is 0) and none matching
 * xfnv, wildcards * ? [..] allowed. Returns a UZ_ code. Each file is written
 * as ".unzip32-<12 letters or digits>.tmp" in its folder and renamed when
 * complete; such names left by a killed run are removed by the next run in
 * every folder it writes into. */
IZ_EXPORT int32_t Wiz_SingleEntryUnzip(int32_t ifnc, char** ifnv, int32_t xfnc, char** xfnv,
                                       const DCL* C, LPUSERFUNCTIONS lpUserFunc);
/* The data of one entry in a buffer the library allocates. UZ_ code. */
IZ_EXPORT int32_t Wiz_UnzipToMemory(const char* zip, const char* file, LPUSERFUNCTIONS lpUserFunc,
                                    UzpBuffer* retstr);
/* Not supported: returns UZ_UNSUP. */
IZ_EXPORT int32_t Wiz_Grep(const char* archive, const char* file, const char* pattern, int32_t cmd,
                           int32_t SkipBin, LPUSERFUNCTIONS lpUserFunc);
IZ_EXPORT void UzpFreeMemBuffer(UzpBuffer* retstr);
IZ_EXPORT const UzpVer2* UzpVersion(void); /* static record, never freed */
IZ_EXPORT void UzpVersion2(UzpVer2* version);

/* Extraction limits, process-wide like the options of Wiz_SetOpts. Optional
 * export: a caller looks it up by name and, when it is missing, the library's
 * defaults hold. Later versions may append fields: structlen tells the library
 * how much of the record the caller filled. */
typedef struct UzpLimits {
    uint32_t structlen; /* sizeof(UzpLimits) as the caller knows it */
    uint32_t reserved;  /* 0 */
    uint64_t max_total; /* bytes: an archive whose declared uncompressed total (of the
                           entries a run would read) exceeds it is refused before
                           anything is written; 0 = no limit. Default 4096 MiB. */
} UzpLimits;
#define UZ_DEFAULT_MAX_TOTAL (UINT64_C(4096) * 1024 * 1024)

/* Copies *limits (nothing is kept borrowed); null restores the defaults.
 * 1 accepted, 0 refused (structlen too small), leaving the limits as they were.
 * Whatever the limits, no entry is ever read past its declared size. */
IZ_EXPORT int32_t Wiz_SetLimits(const UzpLimits* limits);

typedef void (*Wiz_NoPrintingFn)(int32_t);
typedef int32_t (*Wiz_ValidateFn)(const char*, int32_t);
typedef int32_t (*Wiz_InitFn)(void*, LPUSERFUNCTIONS);
typedef int32_t (*Wiz_SetOptsFn)(void*, const DCL*);
typedef int32_t (*Wiz_UnzipFn)(void*, int32_t, char**, int32_t, char**);
typedef int32_t (*Wiz_SingleEntryUnzipFn)(int32_t, char**, int32_t, char**, const DCL*,
                                          LPUSERFUNCTIONS);
typedef int32_t (*Wiz_UnzipToMemoryFn)(const char*, const char*, LPUSERFUNCTIONS, UzpBuffer*);
typedef int32_t (*Wiz_GrepFn)(const char*, const char*, const char*, int32_t, int32_t,
                              LPUSERFUNCTIONS);
typedef void (*UzpFreeMemBufferFn)(UzpBuffer*);
typedef const UzpVer2* (*UzpVersionFn)(void);
typedef void (*UzpVersion2Fn)(UzpVer2*);
typedef int32_t (*Wiz_SetLimitsFn)(const UzpLimits*);

/* ---------------------------------------------------------------------------
 * ZIP32.DLL
 * ------------------------------------------------------------------------- */

/* Result codes of ZpArchive. */
enum {
    ZE_OK = 0,
    ZE_EOF = 2,  /* unexpected end of an input archive */
    ZE_FORM = 3, /* the archive to update is damaged */
    ZE_MEM = 4,
    ZE_LOGIC = 5,
    ZE_ABORT = 9,  /* a callback asked to stop */
    ZE_TEMP = 10,  /* the temporary archive could not be written */
    ZE_READ = 11,  /* a file could not be read */
    ZE_NONE = 12,  /* nothing to do */
    ZE_NAME = 13,  /* missing or empty archive name */
    ZE_WRITE = 14, /* the archive could not be written */
    ZE_CREAT = 15, /* the archive could not be created */
    ZE_PARMS = 16, /* bad options or arguments */
    ZE_OPEN = 18   /* a named file could not be found or opened (the others are archived) */
};

/* Values of ZPOPT.fRecurse. */
enum { ZP_RECURSE_NONE = 0, ZP_RECURSE_DIRS = 1, ZP_RECURSE_FROM_ROOT = 2 };

/* Size of the buffer handed to the comment callback, terminator included. */
#define ZP_COMMENT_MAX 65536

/* Archive options; a flag is on when not 0. The three texts are borrowed:
 * the library keeps the addresses until the next ZpSetOptions, so they must
 * stay valid until the archiving that follows has finished. */
typedef struct ZPOPT {
    const char* Date;       /* mmddyyyy, mmddyy or yyyy-mm-dd; for the two date filters */
    const char* szRootDir;  /* names are taken relative to this folder */
    const char* szTempDir;  /* where the new archive is built with fTemp */
    int32_t fTemp;          /* build the new archive in szTempDir */
    int32_t fSuffix;        /* store already-compressed files (.zip .gz .png ...) */
    int32_t fEncrypt;       /* not supported: refused by ZpSetOptions */
    int32_t fSystem;        /* include hidden (dot) files found by recursion or patterns */
    int32_t fVolume;        /* no volume labels here: ignored */
    int32_t fExtra;         /* leave out the extra time and owner fields */
    int32_t fNoDirEntries;  /* add no entries for folders */
    int32_t fExcludeDate;   /* only files modified before Date */
    int32_t fIncludeDate;   /* only files modified on or after Date */
    int32_t fVerbose;       /* more detail through the print callback */
    int32_t fQuiet;         /* no messages through the print callback */
    int32_t fCRLF_LF;       /* CRLF -> LF in text files */
    int32_t fLF_CRLF;       /* LF -> CRLF in text files */
    int32_t fJunkDir;       /* store file names without their folders */
    int32_t fGrow;          /* add to an existing archive (always the case here) */
    int32_t fForce;         /* names as 8.3 upper-case DOS names */
    int32_t fMove;          /* delete the files once the archive is written */
    int32_t fDeleteEntries; /* delete the entries matching the names */
    int32_t fUpdate;        /* add new files, replace entries older than their file */
    int32_t fFreshen;       /* replace only entries older than their file; add none */
    int32_t fJunkSFX;       /* no self-extractor prefixes here: ignored */
    int32_t fLatestTime;    /* give the archive the time of its newest entry */
    int32_t fComment;       /* ask the comment callback for an archive comment */
    int32_t fOffsets;       /* no self-extractor offsets here: ignored */
    int32_t fPrivilege;     /* no access lists here: ignored */
    int32_t fEncryption;    /* filled by ZpGetOptions: not 0 when encryption is supported */
    int32_t fRecurse;       /* ZP_RECURSE_* */
    int32_t fRepair;        /* repairing is not supported: only 0 is accepted */
    char fLevel;            /* '0' (store) .. '9'; 0 means '6' */
} ZPOPT, *LPZPOPT;

typedef int (*ZpPrintFn)(const char* buffer, uint32_t size);
/* buffer: ZP_COMMENT_MAX bytes to receive the zero-terminated comment;
 * a result of 0 leaves the comment unchanged. */
typedef int (*ZpCommentFn)(char* buffer);
typedef int (*ZpPasswordFn)(char* p, int32_t n, const char* m, const char* name);
/* Called before each file; a result other than 0 stops the run (ZE_ABORT). */
typedef int (*ZpServiceFn)(const char* name, uint32_t size);

typedef struct ZIPUSERFUNCTIONS {
    ZpPrintFn print;
    ZpCommentFn comment;
    ZpPasswordFn password;
    ZpServiceFn ServiceApplication;
} ZIPUSERFUNCTIONS, *LPZIPUSERFUNCTIONS;

/* The archive command, passed by value. */
typedef struct ZCL {
    int32_t argc;          /* number of names in FNV */
    const char* lpszZipFN; /* archive path; borrowed */
    char** FNV;            /* argc file names or patterns; borrowed */
} ZCL;

IZ_EXPORT void ZpVersion(ZpVer* version);
IZ_EXPORT int32_t ZpInit(LPZIPUSERFUNCTIONS lpZipUserFunc); /* 1 ok, 0 null record */
IZ_EXPORT int32_t ZpSetOptions(const ZPOPT* opts);          /* 0 refused, 1 accepted */
IZ_EXPORT void ZpGetOptions(ZPOPT* opts);
IZ_EXPORT int32_t ZpArchive(ZCL C);

typedef void (*ZpVersionFn)(ZpVer*);
typedef int32_t (*ZpInitFn)(LPZIPUSERFUNCTIONS);
typedef int32_t (*ZpSetOptionsFn)(const ZPOPT*);
typedef void (*ZpGetOptionsFn)(ZPOPT*);
typedef int32_t (*ZpArchiveFn)(ZCL);

/* ---------------------------------------------------------------------------
 * Layout checks
 * ------------------------------------------------------------------------- */
#ifdef __cplusplus
#define IZ_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define IZ_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

IZ_STATIC_ASSERT(sizeof(UzpVer2) == 64, "UzpVer2 is 64 bytes");
IZ_STATIC_ASSERT(offsetof(UzpVer2, betalevel) == 8 && offsetof(UzpVer2, date) == 18 &&
                     offsetof(UzpVer2, zlib_version) == 38 && offsetof(UzpVer2, unzip) == 48,
                 "UzpVer2 field offsets");
IZ_STATIC_ASSERT(sizeof(UzpLimits) == 16 && offsetof(UzpLimits, max_total) == 8,
                 "UzpLimits: two 32-bit words, then the 64-bit total");
IZ_STATIC_ASSERT(sizeof(ZpVer) == 60, "ZpVer is 60 bytes");
IZ_STATIC_ASSERT(offsetof(ZpVer, zip) == 48, "ZpVer field offsets");

#define IZ_INT(n) (4 * (n))
#define IZ_PTR sizeof(void*)
IZ_STATIC_ASSERT(offsetof(DCL, fQuiet) == IZ_INT(3) && offsetof(DCL, ndflag) == IZ_INT(9) &&
                     offsetof(DCL, noflag) == IZ_INT(10) && offsetof(DCL, C_flag) == IZ_INT(13) &&
                     offsetof(DCL, fPrivilege) == IZ_INT(14),
                 "DCL integer fields are consecutive 32-bit fields");
IZ_STATIC_ASSERT(offsetof(DCL, lpszZipFN) % IZ_PTR == 0 && offsetof(DCL, lpszZipFN) >= IZ_INT(15) &&
                     offsetof(DCL, lpszExtractDir) == offsetof(DCL, lpszZipFN) + IZ_PTR,
                 "DCL address fields follow the integers");
IZ_STATIC_ASSERT(offsetof(USERFUNCTIONS, ServCallBk) == 5 * IZ_PTR &&
                     offsetof(USERFUNCTIONS, TotalSizeComp) == 6 * IZ_PTR &&
                     offsetof(USERFUNCTIONS, cchComment) == 6 * IZ_PTR + 16,
                 "USERFUNCTIONS: six addresses then the totals");
IZ_STATIC_ASSERT(offsetof(ZPOPT, szTempDir) == 2 * IZ_PTR && offsetof(ZPOPT, fTemp) == 3 * IZ_PTR &&
                     offsetof(ZPOPT, fPrivilege) == 3 * IZ_PTR + IZ_INT(24) &&
                     offsetof(ZPOPT, fEncryption) == 3 * IZ_PTR + IZ_INT(25) &&
                     offsetof(ZPOPT, fRecurse) == 3 * IZ_PTR + IZ_INT(26) &&
                     offsetof(ZPOPT, fRepair) == 3 * IZ_PTR + IZ_INT(27) &&
                     offsetof(ZPOPT, fLevel) == 3 * IZ_PTR + IZ_INT(28),
                 "ZPOPT: three addresses, 28 integers, the level character");
IZ_STATIC_ASSERT(sizeof(ZIPUSERFUNCTIONS) == 4 * IZ_PTR, "ZIPUSERFUNCTIONS: four addresses");
IZ_STATIC_ASSERT(offsetof(ZCL, lpszZipFN) == IZ_PTR && offsetof(ZCL, FNV) == 2 * IZ_PTR,
                 "ZCL: count, archive name, name array");
#undef IZ_INT
#undef IZ_PTR

#ifdef __cplusplus
}
#endif

#endif /* ZELT_INFOZIP32_H */
