#!/usr/bin/env python3
"""What a shipped Windows executable needs of the system, read from its PE
header and import table with objdump -p.

    imports_test.py --objdump OBJDUMP --format pei-i386|pei-x86-64
                    --subsystem 5.1|5.2 EXE...

Fails when an executable is not a console program of that format, asks
for a newer subsystem than Windows XP's, imports from any DLL but KERNEL32
and msvcrt, or imports a function that Windows XP does not have.
"""
import argparse
import re
import subprocess
import sys
import unittest

ALLOWED_DLLS = {"kernel32.dll", "msvcrt.dll"}

# KERNEL32 functions of Windows Vista and later that MinGW-w64's runtimes
# (winpthreads, libstdc++, libgcc, the CRT start-up) are known to pull in.
# Windows XP's loader refuses an executable that imports any of them.
NEWER_THAN_XP = {
    "GetTickCount64",
    "InitializeCriticalSectionEx",
    "InitializeSRWLock", "AcquireSRWLockExclusive", "AcquireSRWLockShared",
    "ReleaseSRWLockExclusive", "ReleaseSRWLockShared",
    "TryAcquireSRWLockExclusive", "TryAcquireSRWLockShared",
    "InitializeConditionVariable", "SleepConditionVariableCS", "SleepConditionVariableSRW",
    "WakeConditionVariable", "WakeAllConditionVariable",
    "InitOnceInitialize", "InitOnceBeginInitialize", "InitOnceComplete", "InitOnceExecuteOnce",
    "FlsAlloc", "FlsFree", "FlsGetValue", "FlsSetValue",
    "GetSystemTimePreciseAsFileTime", "GetCurrentProcessorNumber", "GetErrorMode",
    "GetFileInformationByHandleEx", "SetFileInformationByHandle", "GetFinalPathNameByHandleA",
    "GetFinalPathNameByHandleW", "CreateSymbolicLinkA", "CreateSymbolicLinkW",
    "CancelIoEx", "CreateEventExA", "CreateEventExW", "CreateMutexExA", "CreateMutexExW",
    "CreateSemaphoreExA", "CreateSemaphoreExW", "CreateWaitableTimerExW",
    "WaitForSingleObjectEx2", "QueryFullProcessImageNameA", "QueryFullProcessImageNameW",
    "GetLocaleInfoEx", "LCMapStringEx", "CompareStringEx", "GetUserDefaultLocaleName",
    "GetThreadId", "GetProcessId", "SetThreadStackGuarantee", "GetLogicalProcessorInformation",
    "CreateThreadpoolWork", "SubmitThreadpoolWork", "WaitForThreadpoolWorkCallbacks",
    "CloseThreadpoolWork", "RaiseFailFastException",
}


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--format", required=True, help="the objdump file format expected")
    parser.add_argument("--subsystem", required=True, help="the newest subsystem version allowed")
    parser.add_argument("executables", nargs="+")
    return parser.parse_known_args()


ARGS, UNITTEST_ARGS = parse_arguments()


def read_header(path):
    """(file format, {header field: value}, {dll: [function, ...]}) of `path`."""
    out = subprocess.run([ARGS.objdump, "-p", path], check=True, stdout=subprocess.PIPE,
                         universal_newlines=True).stdout
    file_format = re.search(r"file format (\S+)", out).group(1)
    fields = dict(re.findall(r"^(\w+)\s+(\S.*)$", out, re.MULTILINE))
    imports, dll = {}, None
    for line in out.splitlines():
        name = re.match(r"\s*DLL Name: (\S+)", line)
        if name:
            dll = name.group(1).lower()
            imports[dll] = []
            continue
        entry = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\S+)$", line)
        if dll and entry:
            imports[dll].append(entry.group(1))
        elif not line.strip():
            dll = None
    return file_format, fields, imports


class ImportsTest(unittest.TestCase):
    def test_console_programs_that_windows_xp_can_load(self):
        newest = tuple(int(part) for part in ARGS.subsystem.split("."))
        for path in ARGS.executables:
            with self.subTest(executable=path):
                file_format, fields, imports = read_header(path)
                self.assertEqual(file_format, ARGS.format)
                self.assertIn("Windows CUI", fields.get("Subsystem", ""))
                subsystem = (int(fields["MajorSubsystemVersion"]),
                             int(fields["MinorSubsystemVersion"]))
                self.assertLessEqual(subsystem, newest)
                self.assertTrue(imports, "no import table found")
                self.assertLessEqual(set(imports), ALLOWED_DLLS)
                functions = {f for names in imports.values() for f in names}
                self.assertEqual(sorted(functions & NEWER_THAN_XP), [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + UNITTEST_ARGS, verbosity=2)
