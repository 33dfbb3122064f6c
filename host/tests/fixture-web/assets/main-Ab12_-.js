export const x = "é — ✓";
