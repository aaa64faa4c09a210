// Calls of native commands through the contract's table: the arguments and the result are typed
// by the command's name.
import { invoke } from "./bridge";
import type { CommandArgs, CommandName, CommandResult } from "./contract";

type ArgsOf<C extends CommandName> =
  Record<never, never> extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

// Resolves with the command's value; rejects with the native side's error text.
export function callNative<C extends CommandName>(command: C, ...args: ArgsOf<C>): Promise<CommandResult<C>> {
  return invoke<CommandResult<C>>(command, args[0] as Record<string, unknown> | undefined);
}
