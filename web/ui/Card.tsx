import type { HTMLAttributes } from "react";
import { cn } from "./cn";

type Props = HTMLAttributes<HTMLDivElement>;

export const Card = ({ className, ...props }: Props) => (
  <div className={cn("rounded-lg border border-line bg-white text-ink shadow-crisp", className)} {...props} />
);
export const CardHeader = ({ className, ...props }: Props) => (
  <div className={cn("flex flex-col gap-1.5 p-6", className)} {...props} />
);
export const CardTitle = ({ className, ...props }: Props) => (
  <div className={cn("text-lg font-semibold leading-none", className)} {...props} />
);
export const CardDescription = ({ className, ...props }: Props) => (
  <div className={cn("text-sm text-ink-muted", className)} {...props} />
);
export const CardContent = ({ className, ...props }: Props) => <div className={cn("p-6 pt-0", className)} {...props} />;
export const CardFooter = ({ className, ...props }: Props) => (
  <div className={cn("flex items-center p-6 pt-0", className)} {...props} />
);
