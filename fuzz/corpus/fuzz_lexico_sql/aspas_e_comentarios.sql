INSERT INTO T VALUES ('it''s; fine', "col;umn", q'{a;b}', /* ; */ 1); -- ;
UPDATE T SET A = 'x' /* unclosed