export const marker = 'dependency loaded';
