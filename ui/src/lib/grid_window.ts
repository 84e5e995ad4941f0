// Which rows of a grid of equal-height rows are near the viewport, so only those are rendered.

export interface GridWindowInput {
  count: number; // items in the grid
  columns: number;
  rowHeight: number; // one row's height plus the gap below it, in px
  viewportTop: number; // the viewport's top edge, measured from the grid's top (may be negative)
  viewportHeight: number;
  overscanRows: number; // rows kept above and below the viewport
}

export interface GridWindow {
  start: number; // first item rendered
  end: number; // one past the last item rendered
  padTop: number; // space standing in for the rows above
  padBottom: number; // and below
}

export function gridWindow(input: GridWindowInput): GridWindow {
  const columns = Math.max(1, Math.floor(input.columns));
  const rows = Math.ceil(Math.max(0, input.count) / columns);
  if (rows === 0) return { start: 0, end: 0, padTop: 0, padBottom: 0 };
  const rowHeight = input.rowHeight > 0 ? input.rowHeight : 1;
  const overscan = Math.max(0, Math.floor(input.overscanRows));
  const top = Math.floor(input.viewportTop / rowHeight) - overscan;
  const bottom = Math.ceil((input.viewportTop + Math.max(0, input.viewportHeight)) / rowHeight) + overscan;
  const firstRow = Math.min(rows - 1, Math.max(0, top));
  const lastRow = Math.max(firstRow + 1, Math.min(rows, bottom));
  return {
    start: firstRow * columns,
    end: Math.min(input.count, lastRow * columns),
    padTop: firstRow * rowHeight,
    padBottom: (rows - lastRow) * rowHeight,
  };
}

// One column, two from a window width of 768 px, three from 1024 px.
export function gridColumns(windowWidth: number): number {
  if (windowWidth >= 1024) return 3;
  if (windowWidth >= 768) return 2;
  return 1;
}
