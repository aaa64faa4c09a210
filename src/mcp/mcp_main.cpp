/*
 * The program's entry point; its exit code is whatever run_mcp_mode answers.
 */
#include "mcp/mcp_mode.h"

int main() { return vokt::mcp::run_mcp_mode(); }
