import { defineConfig } from 'vitest/config';

// One page, one script bundle, one style sheet under /assets/: the program
// embeds exactly these three files and serves them from its own origin.
export default defineConfig({
  base: '/',
  // JSX as calls of preact's h(type, props, ...children): each element's
  // children go as arguments, not as a "children" array in its props, some
  // 7 kB less script than the automatic runtime. The types are still checked
  // against preact's JSX (tsconfig).
  esbuild: { jsx: 'transform', jsxFactory: 'h', jsxFragment: 'Fragment', jsxInject: "import { h, Fragment } from 'preact'" },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    target: 'es2022',
    // terser after the transform: some 6 kB less script than the default
    // minifier, which keeps the embedded bundle within its budget. Function
    // expressions that use no `this` become arrows (nearly 1 kB): nothing in
    // the UI or in preact calls such a function with `new`.
    minify: 'terser',
    terserOptions: { ecma: 2020, module: true, toplevel: true, compress: { passes: 3, unsafe_arrows: true } },
    rollupOptions: {
      output: { inlineDynamicImports: true, assetFileNames: 'assets/index-[hash][extname]' },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.{ts,tsx}'],
    // The suite runs beside the C++ and page tests, on two cores in CI: a
    // first render can take seconds there. Waits end as soon as their
    // condition holds, so these limits cost a passing run nothing.
    testTimeout: 20_000,
    setupFiles: ['tests/unit/setup.ts'],
  },
});
