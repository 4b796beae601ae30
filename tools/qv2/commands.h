// The subcommands; each returns the process exit status and throws ToolError on failure.
#pragma once

#include "common.h"

namespace qv2tool {

int RunConvert(Arguments &args);
int RunApply(Arguments &args);
int RunColors(Arguments &args);
int RunInfo(Arguments &args);
int RunExtract(Arguments &args);
int RunLink(Arguments &args);
int RunHardwareTable(Arguments &args);
int RunSave(Arguments &args);
int RunProof(Arguments &args);
int RunBuiltin(Arguments &args);
int RunChart(Arguments &args);

}  // namespace qv2tool
