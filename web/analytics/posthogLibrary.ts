// The analytics library as a chunk of its own, fetched after the first paint.
export { default } from "posthog-js/no-external";
