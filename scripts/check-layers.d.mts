/** Every import under root/web that points against the layers, one line each; empty when none. */
export function checkLayers(root: string): string[];
