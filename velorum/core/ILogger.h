// The main program's logger interface. The order of the operations is part
// of the contract with every module that logs; never reorder them.
//
// Levels: 0 trace, 1 warning, 2 error; 3 passes every filter (narrow
// operations only). Each operation returns 0 when its line is filtered out,
// otherwise nonzero when the line was written whole.
// The first operation of each pair writes the instance's own module name,
// the second the given one. Texts of the narrow operations are UTF-8, of the
// W operations UTF-16; module and function names are always UTF-8.
#pragma once

#include <cstdint>

#if defined(__GNUC__)
#define VORN_PRINTF_FORMAT(formatIndex, firstArg) \
    __attribute__((format(printf, formatIndex, firstArg)))
#else
#define VORN_PRINTF_FORMAT(formatIndex, firstArg)
#endif

class ILogger {
public:
    virtual ~ILogger() = default;

    // Reads LOG_LEVEL (REG_SZ) under HKEY_LOCAL_MACHINE\keyPath: 0 when the
    // text was a level name, 13 when it was not, else the registry's error.
    virtual int GetLoggingFromRegister(const char* keyPath) = 0;

    virtual int LogText(int level, const char* function, const char* text) = 0;
    virtual int LogModuleText(int level, const char* module, const char* function,
                              const char* text) = 0;
    virtual int LogTextW(int level, const char* function, const char16_t* text) = 0;
    virtual int LogModuleTextW(int level, const char* module, const char* function,
                               const char16_t* text) = 0;

    // ",binary:" and the bytes in hexadecimal, then ",bytes:" and how many of
    // them fitted into the line.
    virtual int LogBinary(int level, const char* function, const char* text,
                          const std::uint8_t* data, int count) = 0;
    virtual int LogModuleBinary(int level, const char* module, const char* function,
                                const char* text, const std::uint8_t* data, int count) = 0;
    virtual int LogBinaryW(int level, const char* function, const char16_t* text,
                           const std::uint8_t* data, int count) = 0;
    virtual int LogModuleBinaryW(int level, const char* module, const char* function,
                                 const char16_t* text, const std::uint8_t* data, int count) = 0;

    // ":a, b"
    virtual int LogTwoInts(int level, const char* function, const char* text, int a, int b) = 0;
    virtual int LogModuleTwoInts(int level, const char* module, const char* function,
                                 const char* text, int a, int b) = 0;
    virtual int LogTwoIntsW(int level, const char* function, const char16_t* text, int a,
                            int b) = 0;
    virtual int LogModuleTwoIntsW(int level, const char* module, const char* function,
                                  const char16_t* text, int a, int b) = 0;

    // ":" and the second text
    virtual int LogTwoTexts(int level, const char* function, const char* text,
                            const char* text2) = 0;
    virtual int LogModuleTwoTexts(int level, const char* module, const char* function,
                                  const char* text, const char* text2) = 0;
    virtual int LogTwoTextsW(int level, const char* function, const char16_t* text,
                             const char16_t* text2) = 0;
    virtual int LogModuleTwoTextsW(int level, const char* module, const char* function,
                                   const char16_t* text, const char16_t* text2) = 0;

    // ":value"
    virtual int LogInt(int level, const char* function, const char* text, int value) = 0;
    virtual int LogModuleInt(int level, const char* module, const char* function, const char* text,
                             int value) = 0;
    virtual int LogIntW(int level, const char* function, const char16_t* text, int value) = 0;
    virtual int LogModuleIntW(int level, const char* module, const char* function,
                              const char16_t* text, int value) = 0;

    // ":value" with six decimals
    virtual int LogFloat(int level, const char* function, const char* text, double value) = 0;
    virtual int LogModuleFloat(int level, const char* module, const char* function,
                               const char* text, double value) = 0;
    virtual int LogFloatW(int level, const char* function, const char16_t* text, double value) = 0;
    virtual int LogModuleFloatW(int level, const char* module, const char* function,
                                const char16_t* text, double value) = 0;

    // ":a:b:c"; a line of level 2 is flushed to disk.
    virtual int LogThreeInts(int level, const char* function, const char* text, int a, int b,
                             int c) = 0;
    virtual int LogModuleThreeInts(int level, const char* module, const char* function,
                                   const char* text, int a, int b, int c) = 0;
    virtual int LogThreeIntsW(int level, const char* function, const char16_t* text, int a, int b,
                              int c) = 0;
    virtual int LogModuleThreeIntsW(int level, const char* module, const char* function,
                                    const char16_t* text, int a, int b, int c) = 0;

    // printf-style. The format must be the caller's own constant: outside
    // text goes in as an argument ("%s"), never as the format.
    virtual int LogFormat(int level, const char* function, const char* format, ...)
        VORN_PRINTF_FORMAT(4, 5) = 0;
    virtual int LogModuleFormat(int level, const char* module, const char* function,
                                const char* format, ...) VORN_PRINTF_FORMAT(5, 6) = 0;
    // The format follows the C library's wide printf: %ls takes a wchar_t
    // text, %s a narrow one.
    virtual int LogFormatW(int level, const char* function, const char16_t* format, ...) = 0;
    virtual int LogModuleFormatW(int level, const char* module, const char* function,
                                 const char16_t* format, ...) = 0;
};
