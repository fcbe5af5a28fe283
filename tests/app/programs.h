// noxtune's two builds, a copy of either that another user can run, and a
// scan run in a folder, for the tests that run noxtune as a program.
#ifndef NOXTUNE_TESTS_PROGRAMS_H
#define NOXTUNE_TESTS_PROGRAMS_H

#include "support/programcopy.h"
#include "support/run.h"
#include "support/tempdir.h"

#include <string>
#include <vector>

inline const std::string progress = NOXTUNE_PROGRESS_PROGRAM;  // listclean off
inline const std::string listing = NOXTUNE_LISTCLEAN_PROGRAM;  // listclean on

// program followed by args, for run().
inline std::vector<std::string> commandline(const std::string& program,
                                            const std::vector<std::string>& args)
{
    std::vector<std::string> command = {program};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// program with args, run in d.
inline runresult scan(const tempdir& d, const std::vector<std::string>& args,
                      const std::string& program = progress)
{
    runoptions o;
    o.cwd = d.path();
    return run(commandline(program, args), o);
}

#endif
