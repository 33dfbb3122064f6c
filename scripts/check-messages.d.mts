/** Every disagreement between the catalogues under folder, one line each; empty when none. */
export function checkMessages(folder: string): string[];
