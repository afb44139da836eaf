// Stands in for the generated build-config.js in page tests.
export const productName = "YuvoAI Desktop";
export const version = "0.0.0-test";
export const backendBaseUrl = "https://backend.test";
export const serviceOrigin = "http://127.0.0.1:43137";
