// The last lines of a program's output worth reading when a desktop test
// fails: without the session bus, portal and graphics stack noise.
export const tail = (out, n = 60) => out.split('\n')
  .filter((l) => !/dbus-daemon|portal|pw\.conf|libEGL|MESA/.test(l)).slice(-n).join('\n');
