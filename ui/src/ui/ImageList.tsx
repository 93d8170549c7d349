// The attached images of a form: one line per path with its file name and a
// button that removes it.
/** The last part of a path; backslashes count as slashes. */
export const fileName = (p: string) => p.split(/[\\/]/).pop() ?? p;

export function ImageList(p: { images: string[]; onChange(images: string[]): void }) {
  return (
    <div class="img-list">
      {p.images.map((path) => (
        <div class="row">
          <span class="grow" title={path}>
            {fileName(path)}
          </span>
          <button class="small" onClick={() => p.onChange(p.images.filter((x) => x !== path))}>
            ✕
          </button>
        </div>
      ))}
    </div>
  );
}
