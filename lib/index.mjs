// The package's ES module entry: the same functions as the CommonJS one, as named exports.
import api from './index.js';

export const { extract, extractT7X, splitSession, splitRecording, scanSession, scanRecording, splitCard, verifyFolder } = api;
export default api;
